// The controls of the window: their places, looks and first captions, the keyboard order
// and which handler each control calls.

#include "frm_module.h"
#include "frm_module_parts.h"
#include "lamp.h"
#include "line/line_table.h"
#include "link/commands.h"
#include "picture_above_button.h"
#include "pictures.h"
#include "text/list_items.h"
#include "text/text_table.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>

#include <span>

using kt::ops::Preset;
using namespace kt::app::frm;
namespace text = kt::text;

namespace
{

// Blink step of shComm while busy: tmrBusyTimer swaps red and yellow at each timeout, so one full
// red-and-yellow cycle takes 400 ms.
constexpr int kBusyIntervalMs = 200;
// shCard goes back to white 1000 ms after tmrCard starts: tmrCardTimer stops the timer at its
// first timeout, so each start gives one timeout.
constexpr int kCardIntervalMs = 1000;
// Height in pixels of each list item, given to every item as its size hint.
constexpr int kComboItemHeight = 20;

// Writes a colour as a style-sheet rgb() value without alpha, e.g. red 255, green 128, blue 0
// gives "rgb(255, 128, 0)".
QString styleColour(const QColor &colour)
{
    return QStringLiteral("rgb(%1, %2, %3)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue());
}

// Names and places a new widget in its parent's coordinates and hands it back with its own type,
// so callers go on setting it up; the name is the control's fixed objectName.
template <class W> W *place(W *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// The rectangle is in the parent's coordinates; the caption is shown as given, with no markup and
// no mnemonic.
QLabel *makeLabel(QWidget *parent, const char *name, QRect rect, const QString &caption)
{
    auto *label = place(new QLabel(parent), name, rect.x(), rect.y(), rect.width(), rect.height());
    // Panels show texts from the reader and the settings file: never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(caption);
    return label;
}

// Single border, the highlight colour behind yellow text, 16 px bold, centred.
void applyHighlightLook(QLabel *label, const QColor &highlight)
{
    // %1 takes the highlight colour in its rgb() form, so the panel's background follows the
    // style's highlight as read in createControls.
    label->setStyleSheet(QStringLiteral("QLabel { border: 1px solid black; background-color: %1;"
                                        " color: yellow; }")
                             .arg(styleColour(highlight)));
    label->setFont(kt::app::uiFont(16, true));
    label->setAlignment(Qt::AlignCenter);
}

// Builds a list of the given texts in their order, each row kTextHeight-free at 20 px, coloured
// yellow on the highlight colour; the lists' indexes are what the clicks and FormCreate read and
// set.
QComboBox *makeList(QWidget *parent, const char *name, QRect rect,
                    std::span<const std::string_view> items, const QColor &highlight)
{
    auto *combo =
        place(new QComboBox(parent), name, rect.x(), rect.y(), rect.width(), rect.height());
    // Not editable: only the listed items can be chosen, and the index is what counts.
    combo->setEditable(false);
    for (std::string_view item : items)
        combo->addItem(fromUtf8(item));
    for (int i = 0; i < combo->count(); ++i)
        combo->setItemData(i, QSize(0, kComboItemHeight), Qt::SizeHintRole);
    // The open list shows every item without a scroll bar, e.g. three items open three rows.
    combo->setMaxVisibleItems(static_cast<int>(items.size()));
    // The closed box uses Button and ButtonText, the open list Base and Text; both get yellow on
    // the highlight colour.
    QPalette look = combo->palette();
    look.setColor(QPalette::Button, highlight);
    look.setColor(QPalette::ButtonText, kYellow);
    look.setColor(QPalette::Base, highlight);
    look.setColor(QPalette::Text, kYellow);
    // In the open list the chosen item shows inverted, yellow behind the highlight colour.
    look.setColor(QPalette::Highlight, kYellow);
    look.setColor(QPalette::HighlightedText, highlight);
    combo->setPalette(look);
    // Some styles draw the open list as a menu, which ignores the item height and the colours.
    combo->setItemDelegate(new QStyledItemDelegate(combo));
    // The open list's view gets the same palette, so its rows match the closed box.
    combo->view()->setPalette(look);
    return combo;
}

// With a null picture the button has text only; otherwise its icon shows at the picture's
// device-independent size, e.g. a 64 x 64 picture at a pixel ratio of 2 shows as 32 x 32.
QPushButton *makeButton(QWidget *parent, const char *name, QRect rect, const QString &caption,
                        const QPixmap &picture)
{
    auto *button =
        place(new QPushButton(parent), name, rect.x(), rect.y(), rect.width(), rect.height());
    button->setText(caption);
    if (!picture.isNull()) {
        button->setIcon(QIcon(picture));
        button->setIconSize(picture.deviceIndependentSize().toSize());
    }
    // Enter on a focused button clicks that button, as it does on Windows; elsewhere Enter
    // reaches the window, which clicks btnScan.
    button->setAutoDefault(true);
    return button;
}

// A button with a picture and no caption: the given name is both its accessible name and its
// tooltip, the only words that say what it does.
QPushButton *makePictureButton(QWidget *parent, const char *name, QRect rect,
                               const QPixmap &picture, const char *accessibleName)
{
    QPushButton *button = makeButton(parent, name, rect, QString(), picture);
    button->setAccessibleName(QLatin1String(accessibleName));
    button->setToolTip(QLatin1String(accessibleName));
    return button;
}

} // namespace

// Builds the controls at fixed pixel places in the fixed-size window with English captions;
// FormShow gives them the current language's texts before the first paint. Tab order is set apart
// in setKeyboardOrder, and the handlers are joined in connectHandlers.
void TfrmModule::createControls()
{
    using kt::app::Lamp;
    namespace pictures = kt::app::pictures;
    // Read once here: the highlight-coloured controls keep this colour even if the palette changes
    // later.
    const QColor highlight = palette().color(QPalette::Active, QPalette::Highlight);

    // The message panel; FormShow and the operations replace this first text.
    pnMsg = makeLabel(this, "pnMsg", {8, 4, 345, 40}, QStringLiteral("Start Scan Reader"));
    pnMsg->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnMsg->setLineWidth(1);
    pnMsg->setAutoFillBackground(true);
    {
        QPalette look = pnMsg->palette();
        // darker(125) divides the brightness by 1.25, e.g. a value of 200 becomes 160, so the
        // white text stands out.
        look.setColor(QPalette::Window, highlight.darker(125));
        look.setColor(QPalette::WindowText, kWhite);
        pnMsg->setPalette(look);
    }
    pnMsg->setFont(kt::app::uiFont(16, true));
    pnMsg->setAlignment(Qt::AlignCenter);
    // A child of pnMsg, so placed in pnMsg's coordinates: x 310 plus width 23 ends at 333, inside
    // the 345-wide panel's right end.
    shComm = place(new Lamp(Lamp::Shape::Circle, kRed, pnMsg), "shComm", 310, 8, 23, 20);
    shComm->setAccessibleName(QStringLiteral("Communication lamp"));

    // The placeholders stand until a scan reads the serial number and version; FormShow writes the
    // same placeholders in the current language.
    pnSerial = makeLabel(this, "pnSerial", {8, 48, 169, 28}, QStringLiteral("S/N : ________"));
    applyHighlightLook(pnSerial, highlight);
    pnVersion = makeLabel(this, "pnVersion", {184, 48, 169, 28}, QStringLiteral("VER : __.__-__"));
    applyHighlightLook(pnVersion, highlight);

    // The & makes S the mnemonic, so Alt+S clicks it.
    btnScan = makeButton(this, "btnScan", {8, 78, 345, 33}, QStringLiteral("&Scan Reader"),
                         pictures::magnifier());
    // The default button: keyPressEvent clicks it on a plain Enter that no focused button took.
    btnScan->setDefault(true);

    lblID = makeLabel(this, "lblID", {8, 125, 49, 22}, QStringLiteral("ID :"));
    lblID->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblID->setFont(kt::app::uiFont(13, false));
    pnID = makeLabel(this, "pnID", {64, 122, 33, 25}, QStringLiteral("__"));
    applyHighlightLook(pnID, highlight);
    // Range and start value are set here, before connectHandlers joins valueChanged, so these
    // steps call no handler.
    sbID = place(new QScrollBar(Qt::Horizontal, this), "sbID", 104, 123, 249, 23);
    sbID->setRange(kt::link::kMinReaderId, kt::link::kMaxReaderId);
    sbID->setValue(kt::link::kMinReaderId);
    sbID->setSingleStep(1);
    // Arrow keys and arrows move the ID by 1, page keys and clicks in the trough by 10.
    sbID->setPageStep(10);
    // Takes focus by Tab and by click, so the keys can change the ID; it is in the keyboard order.
    sbID->setFocusPolicy(Qt::StrongFocus);
    sbID->setAccessibleName(QStringLiteral("Reader ID"));
    btnID = makeButton(this, "btnID", {8, 150, 345, 33}, QStringLiteral("Set Reader &ID"),
                       pictures::settingSymbol());

    lblBaudRate = makeLabel(this, "lblBaudRate", {8, 197, 153, 22}, QStringLiteral("Baud Rate :"));
    lblBaudRate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblBaudRate->setFont(kt::app::uiFont(13, false));
    // The line-settings texts in table order, so the selected index is the one btnBaudRateClick
    // sends; FormCreate selects the factory index.
    cmbBaudRate =
        makeList(this, "cmbBaudRate", {168, 192, 161, 28}, kt::line::kLineSettingsTexts, highlight);
    // A mnemonic in the label's caption would move focus to cmbBaudRate.
    lblBaudRate->setBuddy(cmbBaudRate);
    // At 17 x 17 only the box shows, not its caption; the accessible name says its meaning.
    // Checked at start, so btnScanClick asks for the stored line settings only until it is
    // cleared.
    chkLock = place(new QCheckBox(QStringLiteral("chkLock"), this), "chkLock", 336, 196, 17, 17);
    chkLock->setChecked(true);
    chkLock->setAccessibleName(QStringLiteral("Scan with the stored baud rate only"));
    btnBaudRate =
        makeButton(this, "btnBaudRate", {8, 222, 345, 33},
                   QStringLiteral("Set Reader &Baud Rate (Reset)"), pictures::telephone());

    // The three mode lists; btnModeClick sends their three indexes together.
    cmbMode = makeList(this, "cmbMode", {8, 264, 99, 28}, text::kModeItems, highlight);
    cmbWiegand = makeList(this, "cmbWiegand", {112, 264, 123, 28}, text::kWiegandItems, highlight);
    cmbRS485 = makeList(this, "cmbRS485", {240, 264, 115, 28}, text::kRS485Items, highlight);
    btnMode = makeButton(this, "btnMode", {8, 294, 345, 33},
                         QStringLiteral("Set Reader Wiegand/RS485 &Mode"), pictures::reader());

    shCard =
        place(new Lamp(Lamp::Shape::RoundedRectangle, kWhite, this), "shCard", 10, 339, 29, 20);
    shCard->setAccessibleName(QStringLiteral("Card lamp"));
    pnCardID = makeLabel(this, "pnCardID", {44, 336, 311, 28}, QStringLiteral("Card ID"));
    applyHighlightLook(pnCardID, highlight);
    btnReadCard =
        makeButton(this, "btnReadCard", {8, 368, 345, 33},
                   QStringLiteral("Read &Card (Change to RS485 Mode)"), pictures::cardWithWaves());

    // Quick Setting group on the right, holding the two preset pages.
    gbDefault =
        place(new QGroupBox(QStringLiteral("Quick Setting"), this), "gbDefault", 360, 4, 193, 325);
    pcDefault = place(new QTabWidget(gbDefault), "pcDefault", 6, 26, 182, 294);
    pcDefault->tabBar()->setFont(kt::app::uiFont(16, false));
    // Tabs keep their own widths and show no scroll buttons, so both fit in the 182-pixel-wide tab
    // widget.
    pcDefault->tabBar()->setExpanding(false);
    pcDefault->setUsesScrollButtons(false);
    // Made without a parent: addTab makes the tab widget their owner.
    tsDefault = new QWidget;
    tsDefault->setObjectName(QStringLiteral("tsDefault"));
    pcDefault->addTab(tsDefault, QStringLiteral("Default"));
    tsOther = new QWidget;
    tsOther->setObjectName(QStringLiteral("tsOther"));
    pcDefault->addTab(tsOther, QStringLiteral("Other"));
    // The Default page with the factory preset shows first.
    pcDefault->setCurrentWidget(tsDefault);

    // The factory preset has its picture above its caption; made outside makeButton, so it gets
    // its caption, icon size and auto-default here.
    btnFactoryW26 =
        place(new kt::app::PictureAboveButton(tsDefault), "btnFactoryW26", 4, 6, 165, 243);
    btnFactoryW26->setText(QStringLiteral("(Factory Default)"));
    btnFactoryW26->setIcon(QIcon(pictures::preset(Preset::FactoryW26)));
    // Icon shown at 100 x 50 on this taller button.
    btnFactoryW26->setIconSize(QSize(100, 50));
    btnFactoryW26->setAutoDefault(true);
    // The other presets are picture-only buttons stacked 64 pixels apart: tops 6, 70, 134 and 198.
    btnWie34 = makePictureButton(tsOther, "btnWie34", {4, 6, 165, 57},
                                 pictures::preset(Preset::Wiegand34), "Preset Wiegand 34 bits");
    btnWie42 = makePictureButton(tsOther, "btnWie42", {4, 70, 165, 57},
                                 pictures::preset(Preset::Wiegand42), "Preset Wiegand 42 bits");
    btnRS485Wie = makePictureButton(tsOther, "btnRS485Wie", {4, 134, 165, 57},
                                    pictures::preset(Preset::RS485Wiegand),
                                    "Preset RS485 24 bits, 19200,e,8,1");
    btnRS485Fast = makePictureButton(tsOther, "btnRS485Fast", {4, 198, 165, 57},
                                     pictures::preset(Preset::RS485Fast),
                                     "Preset RS485 32 bits, 115200,e,8,1");

    // An empty pixmap leaves it a text button.
    btnEng = makeButton(this, "btnEng", {359, 336, 62, 24}, QStringLiteral("English"), {});
    btnEng->setFont(kt::app::uiFont(13, false));
    {
        // Red while usable; the disabled look stays the style's own.
        QPalette look = btnEng->palette();
        look.setColor(QPalette::Active, QPalette::ButtonText, kRed);
        look.setColor(QPalette::Inactive, QPalette::ButtonText, kRed);
        btnEng->setPalette(look);
    }
    // Picture-only language buttons; their names say which language each sets.
    btnGB = makePictureButton(this, "btnGB", {426, 336, 62, 24}, pictures::simplifiedChinese(),
                              "Simplified Chinese");
    btnBIG5 = makePictureButton(this, "btnBIG5", {492, 336, 62, 24}, pictures::traditionalChinese(),
                                "Traditional Chinese");
    btnExit = makeButton(this, "btnExit", {360, 368, 193, 33}, QStringLiteral("&Exit"), {});
    // The style's own close icon, taken for btnExit so it fits the style's look.
    btnExit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton, nullptr, btnExit));

    // The bottom line across the window with the maker's name and web address; FormShow replaces
    // its text.
    pnTALVO = makeLabel(this, "pnTALVO", {0, 405, 561, 21},
                        QStringLiteral("TALVO Technology Corp.   ") + fromUtf8(text::kWebAddress));
    pnTALVO->setStyleSheet(QStringLiteral("QLabel { border: 1px solid black; background-color: %1;"
                                          " color: white; }")
                               .arg(styleColour(kPurple)));
    pnTALVO->setFont(kt::app::uiFont(11, false));

    // Parented to the window, so it is deleted with it; BusyMode starts and stops it.
    tmrBusy = new QTimer(this);
    tmrBusy->setObjectName(QStringLiteral("tmrBusy"));
    tmrBusy->setInterval(kBusyIntervalMs);
    // A coarse timer may shift each blink by up to 5 % (10 ms) to group wake-ups; the blink is
    // the window's sign of life during a long sweep and keeps its even 200 ms.
    tmrBusy->setTimerType(Qt::PreciseTimer);
    // Started for each card shown, stopped by tmrCardTimer after its first timeout.
    tmrCard = new QTimer(this);
    tmrCard->setObjectName(QStringLiteral("tmrCard"));
    tmrCard->setInterval(kCardIntervalMs);
    // The card lamp's second is a second: a coarse timer may end it up to 5 % (50 ms) late.
    tmrCard->setTimerType(Qt::PreciseTimer);
}

// Chains setTabOrder pair by pair, so Tab goes from each control to the next in this list, e.g.
// btnScan, then sbID, then btnID; chkLock comes last though it sits beside cmbBaudRate.
void TfrmModule::setKeyboardOrder()
{
    QWidget *const order[] = {
        btnScan,  sbID,        btnID,        cmbBaudRate, btnBaudRate, cmbMode,       cmbWiegand,
        cmbRS485, btnMode,     btnReadCard,  btnExit,     pcDefault,   btnFactoryW26, btnWie34,
        btnWie42, btnRS485Wie, btnRS485Fast, btnEng,      btnGB,       btnBIG5,       chkLock,
    };
    // Starts at 1 since each step joins item i - 1 to item i: the 21 controls make 20 pairs.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// Joins each control's signal to the handler named after it; needs the controls from
// createControls, and the constructor calls it before FormCreate.
void TfrmModule::connectHandlers()
{
    connect(btnScan, &QPushButton::clicked, this, &TfrmModule::btnScanClick);
    connect(btnID, &QPushButton::clicked, this, &TfrmModule::btnIDClick);
    connect(btnBaudRate, &QPushButton::clicked, this, &TfrmModule::btnBaudRateClick);
    connect(btnMode, &QPushButton::clicked, this, &TfrmModule::btnModeClick);
    connect(btnFactoryW26, &QPushButton::clicked, this, &TfrmModule::btnFactoryW26Click);
    connect(btnWie34, &QPushButton::clicked, this, &TfrmModule::btnWie34Click);
    connect(btnWie42, &QPushButton::clicked, this, &TfrmModule::btnWie42Click);
    connect(btnRS485Wie, &QPushButton::clicked, this, &TfrmModule::btnRS485WieClick);
    connect(btnRS485Fast, &QPushButton::clicked, this, &TfrmModule::btnRS485FastClick);
    connect(btnReadCard, &QPushButton::clicked, this, &TfrmModule::btnReadCardClick);
    connect(btnEng, &QPushButton::clicked, this, &TfrmModule::btnEngClick);
    connect(btnGB, &QPushButton::clicked, this, &TfrmModule::btnGBClick);
    connect(btnBIG5, &QPushButton::clicked, this, &TfrmModule::btnBIG5Click);
    connect(btnExit, &QPushButton::clicked, this, &TfrmModule::btnExitClick);
    // Connected after the range and position are set, so pnID keeps "__" until a real change.
    connect(sbID, &QScrollBar::valueChanged, this, &TfrmModule::sbIDChange);
    // The busy blink and the card lamp's end are driven only by these timeouts.
    connect(tmrBusy, &QTimer::timeout, this, &TfrmModule::tmrBusyTimer);
    connect(tmrCard, &QTimer::timeout, this, &TfrmModule::tmrCardTimer);
}
