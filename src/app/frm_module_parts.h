#pragma once

// What the files of TfrmModule share: the window's colours, the range of the ID bar, and how
// a text becomes what a control shows. The window's own; nothing else includes it.

#include <QColor>
#include <QString>

#include <string_view>

namespace kt::app::frm
{

inline const QColor kRed(255, 0, 0);
inline const QColor kYellow(255, 255, 0);
inline const QColor kWhite(255, 255, 255);
inline const QColor kPurple(128, 0, 128);

inline QString fromUtf8(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A literal text as a button, group or tab caption: a single "&" would mark an accelerator
// and vanish, so it is doubled.
QString literalCaption(std::string_view utf8);

// What a caption shows: accelerator marks dropped, "&&" as one "&".
QString shownCaption(const QString &caption);

} // namespace kt::app::frm
