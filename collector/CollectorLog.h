#pragma once

#include <QString>

#include <cstdio>

// The collector's log: one line an event on the error output. Under systemd
// (JOURNAL_STREAM names the error output) each line starts with the <N>
// priority that journald reads; elsewhere with the local time. No text that
// reaches it holds a secret: database addresses go through MaskPasswords,
// and MQTT's password is never in a text.
enum TLogLevel { llError = 3, llWarning = 4, llNotice = 5, llInfo = 6, llDebug = 7 };

class TCollectorLog {
public:
    // Looks once whether the error output is the journal's stream.
    explicit TCollectorLog(std::FILE* out = stderr);

    void Write(TLogLevel level, const QString& text);
    void Error(const QString& text) { Write(llError, text); }
    void Warning(const QString& text) { Write(llWarning, text); }
    void Notice(const QString& text) { Write(llNotice, text); }
    void Info(const QString& text) { Write(llInfo, text); }

    bool ToJournal() const { return journal_; }

private:
    std::FILE* out_;
    bool journal_ = false;
};

// The line as written: "<N>text" for the journal, "HH:mm:ss.zzz text"
// otherwise; line breaks inside text become " / " (one event, one line).
QString LogLine(TLogLevel level, const QString& text, bool journal, const QString& time);

// Whether a JOURNAL_STREAM value ("device:inode") names the file open as fd.
bool IsJournalStream(const QByteArray& journalStream, int fd);
