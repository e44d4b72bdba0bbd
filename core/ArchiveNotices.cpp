/*
 * Turns the archive writer's signals into sentences for the user and emits them as Note with a
 * kind. Watch connects the signals to the private handlers and keeps the writer, whose state and
 * counts the failure note, the recovery note and the closing text ask for. The noise total comes
 * in separately through Noise; recovery compares it with the total remembered when the fault
 * began. EndText emits nothing but returns its text, and belongs after the writer's shutdown,
 * since values still moving before that would make its figures stale.
 */
#include "core/ArchiveNotices.h"

#include "archive/ArchiveWriter.h"
#include "link/Framing.h"

#include <QDir>
#include <QStringList>
#include <QTime>

namespace {

// Noise is said once there is more than the port opened in the middle of a
// read-out leaves.
constexpr qint64 kNoiseToSay = kEnergyDumpSize;

// "1 value", "3 values".
QString Values(qint64 count)
{
    // Zero takes the plural too. Callers that add a verb or pronoun repeat the test on 1, so that
    // both agree with the noun.
    return count == 1 ? QStringLiteral("1 value") : QStringLiteral("%1 values").arg(count);
}

// A sentence of a reason: a dot after it unless it ends in one, "!" or a
// blank (as the window's error display does).
QString Sentence(const QString& text)
{
    // The test goes by character code: letters, digits and "?" lie above "." (0x2E) and get a dot,
    // while a closing bracket or a quotation mark lies below it and gets none. The empty check
    // must come first, as back() needs a character.
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + QLatin1Char('.');
    return text;
}

} // namespace

// The configuration is copied, so names and paths in the notes stay those of construction even if
// the caller changes its own later.
TArchiveNotices::TArchiveNotices(const TArchiveConfig& config, QString settingsFile, QObject* parent)
    : QObject(parent), config_(config), settingsFile_(std::move(settingsFile))
{
}

void TArchiveNotices::Watch(TArchiveWriter* writer)
{
    // Kept as a plain pointer and not owned: the writer must live as long as handlers or EndText
    // may run. The handlers cope with null, which is the state before this call. A second call
    // would replace the pointer but leave the first writer's connections in place.
    writer_ = writer;
    connect(writer, &TArchiveWriter::Failed, this, &TArchiveNotices::Failed);
    connect(writer, &TArchiveWriter::Recovered, this, &TArchiveNotices::Recovered);
    connect(writer, &TArchiveWriter::SetAside, this, &TArchiveNotices::SetAside);
    connect(writer, &TArchiveWriter::JournalFailed, this, &TArchiveNotices::JournalFailed);
    connect(writer, &TArchiveWriter::SharedPlant, this, &TArchiveNotices::SharedPlant);
    connect(writer, &TArchiveWriter::Doubted, this, &TArchiveNotices::Doubted);
    connect(writer, &TArchiveWriter::JournalDamaged, this, &TArchiveNotices::JournalDamaged);
    connect(writer, &TArchiveWriter::JournalUnreadable, this, &TArchiveNotices::JournalUnreadable);
    connect(writer, &TArchiveWriter::JournalGone, this, &TArchiveNotices::JournalGone);
}

void TArchiveNotices::Noise(qint64 noiseBytes, const QString& port)
{
    // Stored before the early return, because Recovered needs the running total even when nothing
    // is said here. The argument is the total so far, not an increment: with a dump of 255 bytes,
    // a total of 254 stays silent and 255 is said.
    noise_ = noiseBytes;
    if (noiseSaid_ || noiseBytes < kNoiseToSay)
        return;
    noiseSaid_ = true;
    emit Note(nkInfo, QStringLiteral("%1 bytes came on the port %2 that belong to no message of the logger (noise on "
                                     "the line, or another device on the port). The archive keeps nothing of them; "
                                     "the messages around them it keeps.")
                          .arg(noiseBytes)
                          .arg(port));
}

void TArchiveNotices::Failed(const QString& database, const QString& reason)
{
    // Only the first failure of a fault marks the noise total. Further reasons may follow before
    // writing works again, and moving the mark then would hide noise that came earlier in the same
    // fault.
    if (!inFault_) {
        inFault_ = true;
        noiseAtFault_ = noise_;
    }
    // The writer reports each new reason once, until writing works again.
    QString text = Sentence(QStringLiteral("The archive %1 cannot be written: %2").arg(database, reason));
    // The first state that applies decides the ending, so the order matters: with values in memory
    // only, no sentence may promise that they wait in a journal, whatever else is set. Without a
    // writer the last, general ending is used.
    if (writer_ && writer_->State().InMemoryOnly)
        text += QStringLiteral(" The tool works on as before."); // where what it reads waits: the journal's note
    else if (writer_ && writer_->State().NoDriver)
        // Every run of this program would fail alike: no promise of the next start.
        text += QStringLiteral(" The tool works on as before; what it reads waits in the journal %1 until a "
                               "program of the tool with that driver runs with these settings and writes it into "
                               "the archive.")
                    .arg(QDir::toNativeSeparators(writer_->JournalPath()));
    else if (writer_ && writer_->State().Unusable)
        text += QStringLiteral(" The tool works on as before; what it reads waits in the journal until a run of the "
                               "tool can write it into the archive.");
    else
        text += QStringLiteral(" The tool works on as before; what it reads waits in the journal and is written as "
                               "soon as the archive can be written again.");
    emit Note(nkProblem, text);
}

void TArchiveNotices::Recovered(const QString& database)
{
    // Ends the fault, so that the next failure takes a fresh noise mark.
    inFault_ = false;
    QString text = QStringLiteral("The archive %1 is written again since %2")
                       .arg(database, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    // What was handed over meanwhile is counted: it is written, or waits
    // in the journal (or in memory, where the journal failed too).
    const qint64 waiting = writer_ ? writer_->Unwritten() : 0;
    // These values are part of those waiting, not an addition to them. With 3 waiting and 1 of
    // them not journaled, the note reads "; 3 values that waited are being written now (1 of them
    // in memory only)".
    const qint64 memoryOnly = writer_ ? writer_->NotJournaled() : 0;
    if (waiting > 0)
        text += QStringLiteral("; %1 that waited %2 being written now").arg(Values(waiting),
                                                                          waiting == 1 ? QStringLiteral("is")
                                                                                       : QStringLiteral("are"));
    if (memoryOnly > 0)
        text += QStringLiteral(" (%1 of them in memory only)").arg(memoryOnly);
    // Noise since the fault began: a total of 40 at the first failure and 100 now gives 60 bytes.
    // Noise from before the fault does not count, and only a difference of zero lets the note say
    // that nothing was lost.
    const qint64 noise = noise_ - noiseAtFault_;
    if (noise > 0)
        text += QStringLiteral(". Meanwhile %1 bytes came on the line that belong to no message of the logger; "
                               "messages among them may be lost.")
                    .arg(noise);
    else
        text += QStringLiteral("; nothing was lost.");
    emit Note(nkMended, text);
}

void TArchiveNotices::Doubted(const QDateTime& readAt, const QString& reason)
{
    // Said once a run: one noisy line may bring several.
    if (doubtSaid_)
        return;
    // Nothing sets this back, so later doubts stay silent for the life of this object, even after
    // a fault and its mending.
    doubtSaid_ = true;
    emit Note(nkInfo, QStringLiteral("The read-out that came at %1 is kept in the archive as it came, but without its daily "
                               "values: %2. Read-outs the tool asks for (Get Data) are kept with their days.")
                    .arg(readAt.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), reason));
}

void TArchiveNotices::SetAside(int count, const QString& reason, const QString& file)
{
    // Sentence closes the reason before the second part begins, which gives "The archive refuses 1
    // value: reason. It is kept in file; ...". Each report makes its own note, since each may name
    // other values and another file.
    emit Note(nkProblem, Sentence(QStringLiteral("The archive refuses %1: %2").arg(Values(count), reason))
                + QStringLiteral(" %1 kept in %2; the tool goes on with the rest.")
                      .arg(count == 1 ? QStringLiteral("It is") : QStringLiteral("They are"), QDir::toNativeSeparators(file)));
}

void TArchiveNotices::JournalFailed(const QString& journal, const QString& reason)
{
    emit Note(nkProblem, Sentence(QStringLiteral("The journal %1 cannot be written: %2").arg(QDir::toNativeSeparators(journal), reason))
                + QStringLiteral(" What the archive cannot take now is kept in memory only and is lost when the tool "
                                 "ends before the archive can be written."));
}

void TArchiveNotices::SharedPlant(const QString& database, const QString& plant, const QString& host, qint64 process)
{
    // All five texts go in with a single arg call, which replaces the markers in one pass. Chained
    // calls would search the inserted text again, and a plant named "%4" would then swallow the
    // database name. That form takes strings only, hence the conversion of the process number.
    emit Note(nkProblem, QStringLiteral("Another program (process %1 on %2) writes the plant \"%3\" into the archive %4 as well. "
                               "The live values of both are kept, but their read-outs overwrite each other's daily "
                               "values: give each logger a name of its own with Plant= in the section [Archive] of %5.")
                    .arg(QString::number(process), host, plant, database, QDir::toNativeSeparators(settingsFile_)));
}

void TArchiveNotices::JournalDamaged(const QString& journal, qint64 kept, qint64 skippedBytes, qint64 unknownRecords,
                                   const QString& keptAs)
{
    // Holds a part for each count above zero, so its size tells further down whether one kind or
    // both were skipped.
    QStringList skipped;
    if (skippedBytes > 0)
        skipped << QStringLiteral("%1 that could not be read").arg(skippedBytes == 1 ? QStringLiteral("1 byte")
                                                                                     : QStringLiteral("%1 bytes").arg(skippedBytes));
    if (unknownRecords > 0)
        skipped << QStringLiteral("%1 of a kind this tool does not know")
                       .arg(unknownRecords == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(unknownRecords));
    // The singular needs one part with a count of 1. One byte alone gives "1 byte that could not
    // be read was stepped over, and what it held"; one byte and one record are two parts and take
    // "were" and "they", though neither count exceeds 1. A keptAs equal to the journal's own path
    // means that the renaming failed.
    const QString text =
        QStringLiteral("The journal %1 was damaged. %2 from it %3 written into the archive %4; %5 %6 stepped over, and "
                       "what %7 held is not in the archive. %8")
            .arg(QDir::toNativeSeparators(journal), Values(kept), kept == 1 ? QStringLiteral("was") : QStringLiteral("were"),
                 config_.DisplayName(), skipped.join(QStringLiteral(" and ")),
                 skipped.size() == 1 && skippedBytes <= 1 && unknownRecords <= 1 ? QStringLiteral("was")
                                                                                 : QStringLiteral("were"),
                 skipped.size() == 1 && skippedBytes <= 1 && unknownRecords <= 1 ? QStringLiteral("it")
                                                                                 : QStringLiteral("they"),
                 keptAs == journal ? QStringLiteral("The journal cannot be renamed and stays where it is.")
                                   : QStringLiteral("The journal is kept as %1.").arg(QDir::toNativeSeparators(keptAs)));
    emit Note(nkStranded, text);
}

void TArchiveNotices::JournalUnreadable(const QString& journal, const QString& reason)
{
    const QString text = QStringLiteral("The journal %1 cannot be read: %2. What it holds is not in the archive %3; it "
                                        "is left as it is.")
                             .arg(QDir::toNativeSeparators(journal), reason, config_.DisplayName());
    emit Note(nkStranded, text);
}

void TArchiveNotices::JournalGone(const QString& journal, const QString& reason, qint64 inMemory, qint64 lost)
{
    QString text = QStringLiteral("The journal %1 is gone: %2. ").arg(QDir::toNativeSeparators(journal), reason);
    // Both branches end in a colon and a blank, because the sentence is completed after them.
    // Values still in memory can yet reach the archive, so they are told apart from the lost ones,
    // which only the journal held.
    if (inMemory > 0)
        text += QStringLiteral("%1 that waited in it for the archive %2 kept in memory only now, and so is what the "
                               "tool reads until a journal can be written again: ")
                    .arg(Values(inMemory), inMemory == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    else
        text += QStringLiteral("What the tool reads is kept in memory only until a journal can be written again: ");
    text += QStringLiteral("what the archive %1 does not have when the tool ends is lost.").arg(config_.DisplayName());
    if (lost > 0)
        text += QStringLiteral(" %1 that waited in the journal alone %2 lost, unless it comes back while the tool runs.")
                    .arg(Values(lost), lost == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    emit Note(nkStranded, text);
}

QString TArchiveNotices::EndText() const
{
    // One count of the moment the writer ended: a database call that was
    // still under way then is said apart, as it may yet have written.
    if (!writer_)
        return QString();
    const TArchiveWriter::TCounts counts = writer_->Counts();
    if (counts.Unwritten == 0)
        return QString();
    // Splits the unwritten values into three groups that do not overlap. With 10 unwritten, 4 in
    // flight, 3 not journaled and 1 that is both, lost is 3 - 1 = 2 and waiting is 10 - 4 - 2 = 4.
    // Without taking off the shared one, it would be reported twice, as lost and as in flight.
    const qint64 inFlight = counts.InFlight;
    const qint64 lost = counts.NotJournaled - counts.InFlightNotJournaled;
    const qint64 waiting = counts.Unwritten - inFlight - lost;
    // This run's journal, and those of earlier runs not written either.
    const QStringList journals = TArchiveWriter::WaitingJournals(config_);
    // One file is named by its path and several by their number and common stem. With none found,
    // the writer's own journal path still gives the sentences a place to name.
    const QString where = journals.size() == 1 ? QDir::toNativeSeparators(journals.first())
        : journals.isEmpty()                    ? QDir::toNativeSeparators(writer_->JournalPath())
                                                : QStringLiteral("%1 journal files beside the archive (%2-...)")
                                                      .arg(QString::number(journals.size()),
                                                           QDir::toNativeSeparators(config_.JournalStem));
    QStringList lines;
    // A missing driver is tested first, as the other wording promises writing at the next start,
    // which this program could not keep.
    if (waiting > 0 && writer_->State().NoDriver)
        lines << QStringLiteral("%1 could not be written into the archive %2, as this program has no driver for it. "
                                "%3 in %4 until a program of the tool with that driver runs with these settings "
                                "and writes %5 into the archive.")
                     .arg(Values(waiting), config_.DisplayName(),
                          waiting == 1 ? QStringLiteral("It waits") : QStringLiteral("They wait"), where,
                          waiting == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    else if (waiting > 0)
        lines << QStringLiteral("%1 could not be written into the archive %2. %3 in %4 and %5 written into the "
                                "archive when the tool starts next.")
                     .arg(Values(waiting), config_.DisplayName(),
                          waiting == 1 ? QStringLiteral("It waits") : QStringLiteral("They wait"), where,
                          waiting == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    // Values in flight are left out here, since the database may still have taken them.
    if (lost > 0)
        lines << QStringLiteral("%1 %2 lost: neither the archive %3 nor its journal could be written.")
                     .arg(Values(lost), lost == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                          config_.DisplayName());
    if (inFlight > 0) {
        const bool one = inFlight == 1;
        // Of 4 in flight with 1 not journaled, 3 are in the journal, so the mixed wording applies:
        // "3 of them wait in ... and are written when the tool starts next, and the other is lost,
        // as no journal holds it". The two branches before it cover all and none.
        const qint64 journaled = inFlight - counts.InFlightNotJournaled;
        QString unless;
        if (journaled == inFlight)
            unless = one ? QStringLiteral("it waits in %1 as well and is written when the tool starts next").arg(where)
                         : QStringLiteral("they wait in %1 as well and are written when the tool starts next").arg(where);
        else if (journaled == 0)
            unless = one ? QStringLiteral("it is lost, as no journal holds it")
                         : QStringLiteral("they are lost, as no journal holds them");
        else
            unless = QStringLiteral("%1 of them %2 in %3 and %4 written when the tool starts next, and the other %5 "
                                    "lost, as no journal holds %6")
                         .arg(QString::number(journaled), journaled == 1 ? QStringLiteral("waits") : QStringLiteral("wait"),
                              where, journaled == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                              inFlight - journaled == 1 ? QStringLiteral("is") : QStringLiteral("%1 are").arg(inFlight - journaled),
                              inFlight - journaled == 1 ? QStringLiteral("it") : QStringLiteral("them"));
        lines << QStringLiteral("%1 %2 being written into the archive %3 as the tool ended, and the tool did not wait "
                                "for the database to answer: should %4 not have reached it, %5.")
                     .arg(Values(inFlight), one ? QStringLiteral("was") : QStringLiteral("were"),
                          config_.DisplayName(), one ? QStringLiteral("it") : QStringLiteral("they"), unless);
    }
    // The three groups add up to the unwritten count, which is not zero here, so at least one
    // sentence is present.
    return lines.join(QLatin1Char(' '));
}
