// ombrix-snapshot: renders the main window offscreen after a live-values
// message and a read-out, and saves it as a PNG. For documentation and for
// looking at the window without a display or a logger.

#include "link/EnergyDump.h"
#include "testing/FakeComm.h"
#include "testing/TestDesktop.h"
#include "shell/Desktop.h"
#include "shell/Unit1.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// A read-out of days ending yesterday, with yields of a small roof that
// follow the season and some cloudy days.
QByteArray ReadOut(const QDate& today, int days)
{
    const QDate start = today.addDays(-days);
    std::vector<std::uint16_t> values;
    for (int i = 0; i < days; ++i) {
        const QDate d = start.addDays(i);
        const double season = 0.55 - 0.45 * std::cos((d.dayOfYear() - 10) * 2 * M_PI / 365.25);
        const double cloud = 0.45 + 0.55 * std::fabs(std::sin(i * 1.7 + 0.3) * std::cos(i * 0.61));
        values.push_back(static_cast<std::uint16_t>(std::lround(28000.0 * season * cloud))); // at most 28000
    }
    return BuildEnergyDump(start.month(), start.day(), values);
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ombrix_Evaluation"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders the Ombrix_Evaluation window after a read-out."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("png"), QStringLiteral("File to write."));
    QCommandLineOption daysOption(QStringLiteral("days"), QStringLiteral("Days in the read-out (0 to 126)."),
                                  QStringLiteral("n"), QStringLiteral("126"));
    parser.addOption(daysOption);
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);
    const int days = std::clamp(parser.value(daysOption).toInt(), 0, kMaxDumpDays);

    // No boxes (they are printed) and no dialogs; the PC's clock and regional
    // settings; the settings file in a temporary folder.
    TTestDesktop desktop;
    desktop.RealClock = true;
    desktop.RegionalSettings = RegionalFromLocale(QLocale::system());
    desktop.UseTemporarySettings();
    desktop.WhileBoxOpen = [](const TTestDesktop::TBox& box) { QTextStream(stderr) << "box: " << box.Text << '\n'; };
    auto* link = new TFakeComm;
    TForm1 form(desktop, link);
    form.show();
    link->Deliver(QByteArray::fromHex("1164a5e6c800"));
    link->Deliver(ReadOut(QDate::currentDate(), days));
    QApplication::processEvents();
    QApplication::processEvents();
    const QString out = parser.positionalArguments().constFirst();
    if (!form.grab().save(out)) {
        QTextStream(stderr) << "cannot write " << out << '\n';
        return 1;
    }
    return 0;
}
