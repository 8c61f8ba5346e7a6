// What input reaches the window: dropped while an operation runs, Enter as btnScan's click,
// a close only through btnExit, and the captions set before the first paint.

#include "frm_module.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

void TfrmModule::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The show event comes before the first paint, so the captions the controls are built
    // with are never seen.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TfrmModule::closeEvent(QCloseEvent *event)
{
    if (m_exitRequested) {
        event->accept();
    } else {
        event->ignore();
    }
}

bool TfrmModule::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_isInputBlocked || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (widget != this && !isAncestorOf(widget))
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Drop:
    case QEvent::DragEnter:
    case QEvent::DragMove:
        return true;
    default:
        return false;
    }
}

void TfrmModule::keyPressEvent(QKeyEvent *event)
{
    // Enter that no focused button took: the default button's click.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (enter && plain && btnScan->isEnabled()) {
        btnScan->click();
        return;
    }
    QWidget::keyPressEvent(event);
}
