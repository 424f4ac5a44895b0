#pragma once
// Words that belong to another desktop's parts and have no place in what this
// program shows, logs or documents: it speaks of the X11 desktop's own pieces
// (Ctrl, Alt, Super, PulseAudio, XTest, XInput2, the tray, the keyring).

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <vector>

namespace PlatformWording {

struct Word {
    const char* pattern; // case-sensitive
    const char* saidHereAs;
};

inline const std::vector<Word>& otherPlatformWords()
{
    static const std::vector<Word> words = {
        {"macOS", "Linux, the X11 desktop"},
        {"\\bMac\\b", "this computer"},
        {"Spotlight", "another application"},
        {"\\bCmd\\b", "Ctrl or Super"},
        {"\\bCommand\\b", "Super"},
        {"\\bOption\\b", "Alt"},
        {"[⌘⌥⌃]", "Ctrl+, Alt+, Super+"},
        {"[Mm]enu bar", "the tray"},
        {"AVAudio", "PulseAudio"},
        {"CGEvent", "XTest"},
        {"[Ee]vent tap", "the X key grab"},
        {"AXIsProcessTrusted", "the X display with XInput2 and XTest"},
        {"System Settings", "Settings"},
        {"Applications folder|Move to Applications", "~/.local/opt"},
        {"Keychain", "the keyring"},
        {"UserDefaults", "the settings file"},
        {"\\bTCC\\b|CDHash|code signing", "nothing: the desktop keeps no per-program grant"},
        {"Finder|Mission Control|Launchpad", "the desktop"},
    };
    return words;
}

// Each word of the list found in `text`, with what this program says instead.
inline QStringList otherPlatformHits(const QString& text)
{
    QStringList hits;
    for (const Word& word : otherPlatformWords()) {
        const QRegularExpression re(QString::fromUtf8(word.pattern));
        const QRegularExpressionMatch match = re.match(text);
        if (match.hasMatch())
            hits << QStringLiteral("\"%1\" (say %2)").arg(match.captured(), QString::fromUtf8(word.saidHereAs));
    }
    return hits;
}

} // namespace PlatformWording
