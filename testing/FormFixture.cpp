/*
 * Builds a main window for a test, with the settings path and the link settled before the window
 * is constructed from them.
 */
#include "testing/FormFixture.h"

#include <QFile>
#include <QPushButton>

TFormFixture::TFormFixture(TCustomComm* link, const QByteArray& settings, bool writeSettings)
{
    Desktop.SettingsPath = Dir.filePath(QStringLiteral("ombrix-evaluation.INI"));
    if (writeSettings) {
        QFile file(Desktop.SettingsPath);
        if (file.open(QIODevice::WriteOnly))
            file.write(settings);
    }
    if (!link) {
        Comm = new TFakeComm;
        link = Comm;
    }
    Form = std::make_unique<TForm1>(Desktop, link);
}

QByteArray TFormFixture::Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

void TFormFixture::GetData()
{
    // Sets the flag directly, so no "open" entry appears in the fake link's Calls.
    if (Comm)
        Comm->Opened = true;
    Form->Button2->click();
}
