#pragma once

#include "archive/ArchiveConfig.h"

#include <QDateTime>
#include <QObject>
#include <QString>

class TArchiveWriter;

// What the archive's writer reports, as the texts a user reads: the window
// shows them in its box that does not wait, the collector writes them to
// its log. It watches one writer, keeps what must be said only once (a
// read-out kept without its days, noise on the line), and knows whether
// the archive is failing, so that the note of its mending says what it
// counted: "nothing was lost" only where no noise came meanwhile.
class TArchiveNotices : public QObject {
    Q_OBJECT
public:
    enum TKind {
        nkProblem, // something is wrong now, or was lost
        nkStranded, // values are kept outside the archive (a damaged or vanished journal): also on the error output
        nkMended,  // writing works again
        nkInfo,    // worth knowing once
    };

    // settingsFile is named where a setting mends a problem.
    TArchiveNotices(const TArchiveConfig& config, QString settingsFile, QObject* parent = nullptr);

    // Connects to every report of writer (once, when it is made).
    void Watch(TArchiveWriter* writer);

    // The bytes on the line that belong to no message, as the pipeline
    // counts them: said once a run, once there are more than a port opened
    // in the middle of a read-out leaves.
    void Noise(qint64 noiseBytes, const QString& port);

    // At the end, once the writer has shut down: what waits for the next
    // start, may yet have been written, or is lost; empty when everything
    // is in the archive.
    QString EndText() const;

signals:
    void Note(TArchiveNotices::TKind kind, const QString& text);

private:
    void Failed(const QString& database, const QString& reason);
    void Recovered(const QString& database);
    void Doubted(const QDateTime& readAt, const QString& reason);
    void SetAside(int count, const QString& reason, const QString& file);
    void JournalFailed(const QString& journal, const QString& reason);
    void SharedPlant(const QString& database, const QString& plant, const QString& host, qint64 process);
    void JournalDamaged(const QString& journal, qint64 kept, qint64 skippedBytes, qint64 unknownRecords,
                        const QString& keptAs);
    void JournalUnreadable(const QString& journal, const QString& reason);
    void JournalGone(const QString& journal, const QString& reason, qint64 inMemory, qint64 lost);

    TArchiveConfig config_;
    QString settingsFile_;
    TArchiveWriter* writer_ = nullptr;
    qint64 noise_ = 0;
    bool noiseSaid_ = false;
    bool doubtSaid_ = false;
    // Whether the archive has failed and not been written again since, and
    // the noise counted when the fault began.
    bool inFault_ = false;
    qint64 noiseAtFault_ = 0;
};
