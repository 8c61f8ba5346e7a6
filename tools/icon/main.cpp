// Renders the window's icon from the window's own drawing:
//   kt4500-icon OUTDIR       the freedesktop icon theme layout,
//                            OUTDIR/<size>x<size>/apps/kt4500-config.png for each size the
//                            theme commonly holds
//   kt4500-icon --ico FILE   a Windows icon file with the sizes Explorer and the task bar
//                            show, each image stored as PNG (read by Windows Vista and later)
#include "app/pictures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QtEndian>

#include <cstdio>
#include <vector>

namespace
{

bool writeThemeIcons(const QString &outDir)
{
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
        if (!QDir().mkpath(dir)
            || !kt::app::pictures::windowIconPixmap(size).save(dir + "/kt4500-config.png")) {
            std::fprintf(stderr, "kt4500-icon: cannot write %s\n", qPrintable(dir));
            return false;
        }
    }
    return true;
}

template <typename T> void append(QByteArray &out, T value)
{
    const T little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&little), sizeof little);
}

// The ICO layout: a 6-byte header, a 16-byte entry per image, then the images.
bool writeIco(const QString &path)
{
    const int sizes[] = {16, 24, 32, 48, 64, 256};
    std::vector<QByteArray> images;
    for (int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!kt::app::pictures::windowIconPixmap(size).save(&buffer, "PNG"))
            return false;
        images.push_back(png);
    }
    QByteArray ico;
    append<quint16>(ico, 0);
    append<quint16>(ico, 1); // an icon, not a cursor
    append<quint16>(ico, static_cast<quint16>(images.size()));
    quint32 offset = static_cast<quint32>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto side = static_cast<quint8>(sizes[i] == 256 ? 0 : sizes[i]); // 0 is 256
        append<quint8>(ico, side);
        append<quint8>(ico, side);
        append<quint8>(ico, 0); // no palette
        append<quint8>(ico, 0);
        append<quint16>(ico, 1);  // planes
        append<quint16>(ico, 32); // bits per pixel
        append<quint32>(ico, static_cast<quint32>(images[i].size()));
        append<quint32>(ico, offset);
        offset += static_cast<quint32>(images[i].size());
    }
    for (const QByteArray &image : images)
        ico.append(image);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(ico) == ico.size() && file.flush();
}

} // namespace

int main(int argc, char **argv)
{
    const bool ico = argc == 3 && qstrcmp(argv[1], "--ico") == 0;
    if (argc != 2 && !ico) {
        std::fprintf(stderr, "usage: kt4500-icon OUTDIR\n       kt4500-icon --ico FILE\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (ico) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        if (!writeIco(path)) {
            std::fprintf(stderr, "kt4500-icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
        return 0;
    }
    return writeThemeIcons(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
