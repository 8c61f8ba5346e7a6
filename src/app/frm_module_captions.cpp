// The captions: the texts of the current language that FormShow gives the controls, and how a
// text is written into a caption and read back from one.

#include "frm_module.h"
#include "frm_module_parts.h"
#include "text/text_ids.h"
#include "text/text_table.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <string>

using kt::ops::Panel;
using namespace kt::app::frm;
namespace text = kt::text;

namespace kt::app::frm
{

QString literalCaption(std::string_view utf8)
{
    return fromUtf8(utf8).replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString shownCaption(const QString &caption)
{
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        shown += caption[i];
    }
    return shown;
}

} // namespace kt::app::frm

void TfrmModule::FormShow()
{
    using namespace text::ids;
    using text::localText;
    setWindowTitle(fromUtf8(localText(kTextTitle)));
    pnTALVO->setText(fromUtf8(localText(kTextMakerLine)));
    setPanelText(Panel::Msg, localText(kTextStartScanReader));
    setPanelText(Panel::Serial, localText(kTextSerial) + std::string(text::kNoSerialNumber));
    setPanelText(Panel::Version, localText(kTextVersion) + std::string(text::kNoVersion));
    lblID->setText(fromUtf8(localText(kTextId) + ":"));
    lblBaudRate->setText(fromUtf8(localText(kTextBaudRate) + ":"));
    setPanelText(Panel::CardID, localText(kTextCardId));
    btnScan->setText(literalCaption(localText(kTextScanReader)));
    btnID->setText(literalCaption(localText(kTextSetReaderId)));
    btnBaudRate->setText(literalCaption(localText(kTextSetBaudRateButton)));
    btnMode->setText(literalCaption(localText(kTextSetModeButton)));
    btnReadCard->setText(literalCaption(localText(kTextReadCard)));
    gbDefault->setTitle(literalCaption(localText(kTextQuickSetting)));
    pcDefault->setTabText(pcDefault->indexOf(tsDefault),
                          literalCaption(localText(kTextDefaultPage)));
    pcDefault->setTabText(pcDefault->indexOf(tsOther), literalCaption(localText(kTextOtherPage)));
    // Joined as QStrings: GCC 12 at -O3 takes "(" + std::string for overlapping copies
    // (-Wrestrict), which -Werror would make an error.
    btnFactoryW26->setText(u'(' + literalCaption(localText(kTextFactoryDefault)) + u')');
    btnExit->setText(literalCaption(localText(kTextExit)));
}
