/*
 * Runs the program from command line to closed window. Information options are answered first;
 * otherwise the argument list passes through takeLanguage and takeComMappings, each removing its
 * own options, and the rest goes to the Sheet dialog. A bad option ends the run with code 2, while
 * a translation that fails to load only prints a warning.
 */
#include <QApplication>
#include <QStandardPaths>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/language.h"
#include "app/file_names.h"
#include "app/sheet.h"
#include "link/com_port_map.h"

namespace {

constexpr char kHelp[] =
    "Usage: kestrix [--lang en|zh] [--com n=DEVICE]... [FILE.par]\n"
    "\n"
    "模块参数配置软件: reads, writes and calibrates the I/O modules of a field controller\n"
    "over a serial port or TCP.\n"
    "\n"
    "  FILE.par          a parameter file loaded at start-up (the first argument with \".par\")\n"
    "  --lang en|zh      the language of the window (default: English when the system\n"
    "                    locale is English, else Chinese); file names and contents never change\n"
    "  --com n=DEVICE    COM port n opens DEVICE (repeatable), over the device chosen in the\n"
    "                    link settings dialog; without either, COM n is /dev/ttyS{n-1}\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "Files: PC通讯参数.cfg or VarnelCOMCFG.vnl (link settings) in the current directory;\n"
    "~/.config/kestrix/kestrix.ini (window places, recent files, serial devices).\n";

// --help and --version are answered before any window system is needed.
int answerInformationOption(int argc, char** argv) {
    // The first information option found decides; later ones are not looked at. The result is an
    // exit code, or -1 when the program should go on.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kestrix %s\n", KESTRIX_VERSION);
            return 0;
        }
    }
    return -1;
}

// Takes every "--com n=DEVICE" (or "--com=n=DEVICE") out of the arguments into `ports`.
bool takeComMappings(QStringList& arguments, kestrix::link::ComPortMap& ports) {
    const QString option = QStringLiteral("--com");
    QStringList rest;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        QString mapping;
        // Index 0, the program name, is never taken for an option. In the two-argument form the
        // mapping is the next argument, whatever it looks like, and the extra ++i keeps it out of
        // `rest`.
        if (i > 0 && a == option) {
            if (i + 1 >= arguments.size()) {
                std::fprintf(stderr, "kestrix: --com needs n=DEVICE\n");
                return false;
            }
            mapping = arguments[++i];
        } else if (i > 0 && a.startsWith(option + QLatin1Char('='))) {
            // "--com=3=/dev/ttyS5" loses its first 6 characters, leaving "3=/dev/ttyS5", the same
            // text as the two-argument form gives.
            mapping = a.mid(option.size() + 1);
        } else {
            rest << a;
            continue;
        }
        std::string error;
        // Mappings added before a refused one stay in `ports`, while `arguments` is left
        // unchanged; main ends the run in that case.
        if (!ports.add(mapping.toStdString(), &error)) {
            std::fprintf(stderr, "kestrix: %s\n", error.c_str());
            return false;
        }
    }
    arguments = rest;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // 0 is a real answer here, so the test is for >= 0 and not for nonzero.
    if (const int answered = answerInformationOption(argc, argv); answered >= 0) return answered;
    // QApplication edits argc and argv in place and keeps a reference to argc, which therefore has
    // to live as long as `app`.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrix"));
    // From argv itself (QApplication has taken its own options out): a file name that is not
    // UTF-8 keeps its bytes.
    QStringList arguments = kestrix::app::argumentsFromArgv(argc, argv);
    kestrix::app::Language language = kestrix::app::Language::Chinese;
    QString problem;
    if (!kestrix::app::takeLanguage(arguments, QLocale::system(), language, &problem)) {
        std::fprintf(stderr, "kestrix: %s\n", problem.toLocal8Bit().constData());
        return 2;
    }
    // Has to come before the sheet is made: its constructor translates the window title and tab
    // captions once, as it builds them.
    if (!kestrix::app::installTranslations(language, &problem)) {
        // Still usable, in the texts that could be had.
        std::fprintf(stderr, "kestrix: cannot load the translation %s\n",
                     problem.toLocal8Bit().constData());
    }
    kestrix::link::ComPortMap ports;
    if (!takeComMappings(arguments, ports)) return 2;
    // In the user's configuration folder (~/.config/kestrix/kestrix.ini).
    const QString preferences =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/kestrix/kestrix.ini");
    // Made after `app`, so it is destroyed before it. Relative parameter file names are resolved
    // against the current directory as it is at this moment.
    kestrix::app::Sheet sheet({std::filesystem::current_path(), arguments, ports, preferences});
    sheet.exec();
    return 0;
}
