#pragma once

#include "shell/Unit1.h"
#include "testing/FakeComm.h"
#include "testing/TestDesktop.h"

#include <QTemporaryDir>

#include <memory>

// A main window on a test desktop (settings file in a fresh temporary
// folder) and, unless a link is given, a fake link.
struct TFormFixture {
    explicit TFormFixture(TCustomComm* link = nullptr, const QByteArray& settings = QByteArray(),
                          bool writeSettings = false);

    // Bytes of a message given as hex text ("11 64 A5").
    static QByteArray Hex(const char* text);

    // Asks for a read-out as the operator does ("Get Data"), the fake
    // link's port open: the read-out that comes next is one asked for.
    void GetData();

    QTemporaryDir Dir;
    TTestDesktop Desktop;
    TFakeComm* Comm = nullptr; // null when a real link was given
    std::unique_ptr<TForm1> Form;
};
