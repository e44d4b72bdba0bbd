/*
 * Text comes in as UTF-16, is cut at its breaks by ForEachLine, and is packed by TBuilder into
 * chunks that each store characters back to back plus the start of each line. Reindex then gives
 * the chunks their running line and character totals, from the first changed chunk on, and the
 * lookups binary-search those totals. Screen rows form a second set of totals, counted lazily: a
 * query measures the chunks it needs and keeps the result until an edit or ForgetRows drops it.
 * Const queries therefore write to mutable caches. Each edit has to end in Reindex or a reset of
 * rowsKnown_, or later lookups would use stale totals.
 */
#include "widgets/MemoLines.h"

#include <algorithm>
#include <cstring>

namespace {

// A chunk takes lines until it holds this many lines or characters; a
// longer line gets a chunk of its own.
constexpr int kChunkLines = 4096;
constexpr int kChunkChars = 64 * 1024;

bool IsBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

// Calls f(line, isLast) with every line of text: the pieces between
// breaks, so one more than the breaks ("\r\n" is one break).
template <typename F>
void ForEachLine(QStringView text, F f)
{
    // f runs at least once, even for empty text, which gives one empty last line. "a\r\nb" gives
    // "a" and "b"; "a\n" gives "a" and then an empty last line, which is how a final break gets
    // its empty line.
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!IsBreak(c))
            continue;
        f(text.sliced(start, i - start), false);
        // Steps over the second half of "\r\n", which would otherwise count as another break and
        // add an empty line.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    f(text.sliced(start), true);
}

bool HasTab(const char16_t* units, qsizetype n)
{
    return std::find(units, units + n, u'\t') != units + n;
}

bool AllLatin1(const char16_t* units, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (units[i] > 0xFF)
            return false;
    return true;
}

} // namespace

// Out-of-range arguments are cut to fit rather than refused: on a line of 5 characters, Mid(3, 10)
// gives the last 2. from is clamped first so that Size - from cannot be negative.
QString TLineView::Mid(int from, int count) const
{
    from = std::clamp(from, 0, Size);
    count = std::clamp(count, 0, Size - from);
    if (Wide)
        return QString(reinterpret_cast<const QChar*>(Wide + from), count);
    return QString::fromLatin1(Narrow + from, count);
}

// ---------------------------------------------------------------- chunks

TLineView TMemoLines::TChunk::View(int local) const
{
    TLineView v;
    // Starts counts characters, not bytes, so for wide data the pointer is cast before start is
    // added. The view points into Data and dies with the next change to it.
    const int start = Start(local);
    v.Size = End(local) - start;
    if (Wide)
        v.Wide = reinterpret_cast<const char16_t*>(Data.constData()) + start;
    else
        v.Narrow = Data.constData() + start;
    return v;
}

// Tested before a line is added, so a chunk can end up above the limit: one holding 65,535
// characters still takes the next line whole, however long.
bool TMemoLines::TChunk::Full() const
{
    return Lines() >= kChunkLines || Chars() >= kChunkChars;
}

// Latin-1 codes equal the first 256 Unicode values, so widening copies each byte into a 16-bit
// unit. Starts needs no change because it counts characters. A chunk does not go back to narrow,
// even when its wide lines are cut off.
void TMemoLines::TChunk::MakeWide()
{
    if (Wide)
        return;
    QByteArray wide(Data.size() * 2, Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(wide.data());
    // Without the cast to unsigned char, a byte such as 0xE9 could be sign-extended to 0xFFE9
    // where char is signed.
    for (qsizetype i = 0; i < Data.size(); ++i)
        out[i] = static_cast<unsigned char>(Data[i]);
    Data = std::move(wide);
    Wide = true;
}

void TMemoLines::TChunk::Add(QStringView line)
{
    const auto* units = reinterpret_cast<const char16_t*>(line.utf16());
    const qsizetype n = line.size();
    if (!Wide && !AllLatin1(units, n))
        MakeWide();
    // Has to run before Data grows, since Chars() is the new line's start only while the old
    // content ends there. It also has to follow MakeWide, after which Chars() counts in 16-bit
    // units.
    Starts.push_back(static_cast<std::uint32_t>(Chars()));
    // An empty line is just a start equal to the next one; it adds no characters and cannot raise
    // MaxLength or hold a tab.
    if (n == 0)
        return;
    MaxLength = std::max(MaxLength, static_cast<int>(n));
    Tabs = Tabs || HasTab(units, n);
    const qsizetype old = Data.size();
    if (Wide) {
        Data.resize(old + n * 2);
        std::memcpy(Data.data() + old, units, static_cast<size_t>(n) * 2);
    } else {
        Data.resize(old + n);
        char* out = Data.data() + old;
        for (qsizetype i = 0; i < n; ++i)
            out[i] = static_cast<char>(units[i]);
    }
}

// Takes a line from a Latin-1 chunk. The receiving chunk may already be wide, for instance when an
// edit put a wide character before it, and then the bytes are widened on the way in.
void TMemoLines::TChunk::AddNarrow(const char* latin1, int n)
{
    Starts.push_back(static_cast<std::uint32_t>(Chars()));
    MaxLength = std::max(MaxLength, n);
    Tabs = Tabs || std::memchr(latin1, '\t', static_cast<size_t>(n)) != nullptr;
    if (!Wide) {
        Data.append(latin1, n);
        return;
    }
    const qsizetype old = Data.size();
    Data.resize(old + qsizetype(n) * 2);
    auto* out = reinterpret_cast<char16_t*>(Data.data() + old);
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(latin1[i]);
}

void TMemoLines::TChunk::TruncateLines(int keep)
{
    if (keep >= Lines())
        return;
    // Read before Starts is shortened, because the start of the first dropped line is where the
    // kept characters end. With Starts {0, 3, 3, 7} and keep 2, the data is cut to 3 characters.
    const int chars = keep > 0 ? Start(keep) : 0;
    Starts.resize(static_cast<size_t>(keep));
    Data.truncate(Wide ? chars * 2 : chars);
    // MaxLength and Tabs may now say more than there is: that only costs
    // a look at lines that need none.
    if (keep == 0) {
        MaxLength = 0;
        Tabs = false;
    }
    // The counts of the kept lines stay valid, so just those of dropped lines are taken back.
    // Wrapped is in line order, so these sit at its end: with (2, 1) and (5, 3) and keep 4, the
    // second goes and ExtraRows falls from 4 to 1.
    if (Measured > keep) {
        Measured = keep;
        while (!Wrapped.empty() && Wrapped.back().first >= keep) {
            ExtraRows -= Wrapped.back().second;
            Wrapped.pop_back();
        }
    }
}

// Appends lines behind the last of a row of chunks, starting a new chunk
// whenever one is full. A chunk left behind gives back what it holds
// beyond its content.
class TMemoLines::TBuilder {
public:
    explicit TBuilder(std::vector<TChunk>& out) : out_(out)
    {
        // Next() looks at the last chunk, so there has to be one. A vector that already has chunks
        // is continued where its last one stops, which ReplaceLines uses to fill up the truncated
        // chunk.
        if (out_.empty())
            out_.emplace_back();
    }

    void Add(QStringView line) { Next().Add(line); }

    void Add(const TLineView& line)
    {
        // Latin-1 stays Latin-1: no round trip through UTF-16.
        if (line.Wide)
            Next().Add(QStringView(line.Wide, line.Size));
        else
            Next().AddNarrow(line.Narrow, line.Size);
    }

private:
    // The returned reference holds until the next call, as emplace_back may move the chunks; done
    // is not used after it for the same reason. A new chunk starts out narrow, so a wide line
    // widens just the chunk it lands in. The last chunk keeps its spare capacity for further
    // appends.
    TChunk& Next()
    {
        if (out_.back().Full()) {
            TChunk& done = out_.back();
            done.Data.squeeze();
            done.Starts.shrink_to_fit();
            out_.emplace_back();
        }
        return out_.back();
    }

    std::vector<TChunk>& out_;
};

// ---------------------------------------------------------------- lines

TMemoLines::TMemoLines()
{
    Clear();
}

// An empty text has Count() 1 and gives 0; "a" gives 1; "a\n" has Count() 2 and gives 1.
int TMemoLines::LineCount() const
{
    return Length(Count() - 1) == 0 ? Count() - 1 : Count();
}

int TMemoLines::ChunkOf(int line) const
{
    // Lines are mostly looked up near the one before (the rows on the
    // screen, the end): the chunk found last is tried first.
    if (chunkHint_ < chunks_.size()) {
        const TChunk& c = chunks_[chunkHint_];
        if (line >= c.FirstLine && line < c.FirstLine + c.Lines())
            return static_cast<int>(chunkHint_);
    }
    // Finds the first chunk starting after the line; the one before it holds the line. This needs
    // FirstLine to rise strictly, which holds because each stored chunk has at least one line. A
    // line out of range ends up in the first or last chunk, so callers check or clamp it
    // beforehand.
    const auto after = std::upper_bound(chunks_.begin(), chunks_.end(), line,
                                        [](int l, const TChunk& c) { return l < c.FirstLine; });
    const int found = std::max(0, static_cast<int>(after - chunks_.begin()) - 1);
    chunkHint_ = static_cast<size_t>(found);
    return found;
}

// A line out of range gives an empty view, which Length turns into 0 and Line into an empty
// string. The view points into the chunk and holds until the text changes.
TLineView TMemoLines::View(int line) const
{
    if (line < 0 || line >= Count())
        return {};
    const TChunk& c = chunks_[static_cast<size_t>(ChunkOf(line))];
    return c.View(line - c.FirstLine);
}

int TMemoLines::Length(int line) const
{
    return View(line).Size;
}

QString TMemoLines::Line(int line) const
{
    const TLineView v = View(line);
    return v.Mid(0, v.Size);
}

qsizetype TMemoLines::TextLength() const
{
    // One break stands between each two lines, so "ab\n\nc" has 2 breaks and 3 characters: 5.
    qsizetype chars = Count() - 1;
    for (const TChunk& c : chunks_)
        chars += c.Chars();
    return chars;
}

TTextPos TMemoLines::End() const
{
    return {Count() - 1, Length(Count() - 1)};
}

QString TMemoLines::Text() const
{
    return Text({0, 0}, End());
}

QString TMemoLines::Text(TTextPos from, TTextPos to) const
{
    from.Line = std::clamp(from.Line, 0, Count() - 1);
    to.Line = std::clamp(to.Line, 0, Count() - 1);
    if (to < from)
        std::swap(from, to);
    from.Column = std::clamp(from.Column, 0, Length(from.Line));
    // On a single line the end may not fall before the start, or the size below would come out too
    // small.
    to.Column = std::clamp(to.Column, from.Line == to.Line ? from.Column : 0, Length(to.Line));

    // The lines from.Line .. to.Line chunk by chunk: size first, then the
    // characters straight into place.
    const auto forChunks = [&](auto f) {
        for (size_t i = static_cast<size_t>(ChunkOf(from.Line)); i < chunks_.size(); ++i) {
            const TChunk& c = chunks_[i];
            if (c.FirstLine > to.Line)
                break;
            f(c, std::max(from.Line, c.FirstLine) - c.FirstLine, std::min(to.Line, c.FirstLine + c.Lines() - 1) - c.FirstLine);
        }
    };
    // Starts with the breaks minus the parts cut from the first and last lines; the pass below
    // adds the whole lines. For "hello" and "world" from (0, 3) to (1, 2) that is 1 - 3 - 3 = -5,
    // plus 10, which is 5: "lo\nwo".
    qsizetype size = to.Line - from.Line - from.Column - (Length(to.Line) - to.Column);
    forChunks([&size](const TChunk& c, int first, int last) { size += c.End(last) - c.Start(first); });
    QString text(size, Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(text.data());
    // Writes exactly the number of units counted above. The string was left uninitialized, so both
    // passes have to cover the same lines and columns.
    forChunks([&](const TChunk& c, int first, int last) {
        for (int local = first; local <= last; ++local) {
            const int line = c.FirstLine + local;
            const TLineView v = c.View(local);
            const int start = line == from.Line ? from.Column : 0;
            const int end = line == to.Line ? to.Column : v.Size;
            if (v.Wide) {
                if (end > start)
                    std::memcpy(out, v.Wide + start, static_cast<size_t>(end - start) * 2);
                out += end - start;
            } else {
                for (int i = start; i < end; ++i)
                    *out++ = static_cast<unsigned char>(v.Narrow[i]);
            }
            if (line != to.Line)
                *out++ = u'\n';
        }
    });
    return text;
}

void TMemoLines::Clear()
{
    chunks_.clear();
    chunks_.emplace_back();
    // This start is the one empty line of an empty text. Without it Count() would be 0 and the
    // clamps to Count() - 1 would have an upper bound of -1.
    chunks_.back().Starts.push_back(0);
    rowsKnown_ = 0;
}

void TMemoLines::SetText(QStringView text)
{
    chunks_.clear();
    TBuilder out(chunks_);
    ForEachLine(text, [&out](QStringView line, bool) { out.Add(line); });
    Reindex(0);
    rowsKnown_ = 0;
}

void TMemoLines::Reindex(size_t from)
{
    for (size_t i = from; i < chunks_.size(); ++i) {
        TChunk& c = chunks_[i];
        if (i == 0) {
            c.FirstLine = 0;
            c.FirstOffset = 0;
        } else {
            const TChunk& before = chunks_[i - 1];
            c.FirstLine = before.FirstLine + before.Lines();
            c.FirstOffset = before.FirstOffset + before.Chars() + before.Lines();
        }
    }
    // Rows above the first chunk that changed are as they were.
    rowsKnown_ = std::min(rowsKnown_, from + 1);
}

// Replaces count lines from first (count 0: inserts before first; first
// may be Count()) by the lines of prefix + text + suffix, breaks in text
// only. Only the chunks holding the replaced lines are rewritten: the one
// holding the first keeps the lines before it and takes the new lines, and
// the lines after the replaced ones follow them.
void TMemoLines::ReplaceLines(int first, int count, QStringView prefix, QStringView text, QStringView suffix)
{
    const size_t a = static_cast<size_t>(first < Count() ? ChunkOf(first) : static_cast<int>(chunks_.size()) - 1);
    const size_t b = count > 0 ? static_cast<size_t>(ChunkOf(first + count - 1)) : a;
    // The first line to keep after the replaced ones, counted within chunk b. When first is
    // Count(), it equals the chunk's Lines() and the tail is empty.
    const int tailFrom = (count > 0 ? first + count : first) - chunks_[b].FirstLine;

    // The tail is copied out before chunk a is moved and truncated below, since a and b are often
    // the same chunk.
    std::vector<TChunk> tail(1);
    {
        TBuilder tailOut(tail);
        for (int local = tailFrom; local < chunks_[b].Lines(); ++local)
            tailOut.Add(chunks_[b].View(local));
    }

    std::vector<TChunk> built;
    // Moving the chunk instead of rebuilding it keeps the lines before first, along with their row
    // counts, without copying characters.
    built.push_back(std::move(chunks_[a]));
    built.back().TruncateLines(first - built.back().FirstLine);
    TBuilder out(built);
    bool firstLine = true;
    // The prefix goes to the first piece and the suffix to the last; text without a break is both
    // and gets both. Prefix "ab", text "x\ny" and suffix "cd" give "abx" and "ycd".
    ForEachLine(text, [&](QStringView line, bool lastLine) {
        const QStringView before = firstLine ? prefix : QStringView();
        const QStringView after = lastLine ? suffix : QStringView();
        if (before.isEmpty() && after.isEmpty()) {
            out.Add(line);
        } else {
            QString joined;
            joined.reserve(before.size() + line.size() + after.size());
            joined.append(before).append(line).append(after);
            out.Add(joined);
        }
        firstLine = false;
    });
    for (const TChunk& c : tail)
        for (int local = 0; local < c.Lines(); ++local)
            out.Add(c.View(local));

    chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(a), chunks_.begin() + static_cast<std::ptrdiff_t>(b) + 1);
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(a), std::make_move_iterator(built.begin()),
                   std::make_move_iterator(built.end()));
    Reindex(a);
}

TTextPos TMemoLines::Replace(TTextPos from, TTextPos to, QStringView text)
{
    from.Line = std::clamp(from.Line, 0, Count() - 1);
    to.Line = std::clamp(to.Line, 0, Count() - 1);
    if (to < from)
        std::swap(from, to);
    const TLineView first = View(from.Line);
    from.Column = std::clamp(from.Column, 0, first.Size);
    // The prefix and suffix are copied into strings because ReplaceLines moves and cuts the chunks
    // that the two views point into.
    const QString prefix = first.Mid(0, from.Column);
    const TLineView last = View(to.Line);
    to.Column = std::clamp(to.Column, from.Line == to.Line ? from.Column : 0, last.Size);
    const QString suffix = last.Mid(to.Column, last.Size - to.Column);

    // Counts the pieces and notes where the last one starts, to tell where the inserted text ends.
    // Inserting "x\r\nyz" at column 4 gives 1 break and lastStart 3, so the end is column 2 of the
    // next line; "abc" has no break and ends at column 7.
    int breaks = 0;
    qsizetype lastStart = 0;
    ForEachLine(text, [&](QStringView line, bool) {
        lastStart = line.begin() - text.begin();
        ++breaks;
    });
    --breaks;
    ReplaceLines(from.Line, to.Line - from.Line + 1, prefix, text, suffix);
    const int endColumn = static_cast<int>(text.size() - lastStart) + (breaks == 0 ? from.Column : 0);
    return {from.Line + breaks, endColumn};
}

void TMemoLines::AppendLines(QStringView linesEachEndingInBreak)
{
    if (linesEachEndingInBreak.isEmpty())
        return;
    const int last = Count() - 1;
    // An empty last line is the place after the final break, so the first new line takes it: "a\n"
    // plus "b\n" becomes "a", "b" and an empty line. A last line with characters stays, and the
    // new ones go below it.
    if (Length(last) == 0)
        ReplaceLines(last, 1, {}, linesEachEndingInBreak, {});
    else
        ReplaceLines(Count(), 0, {}, linesEachEndingInBreak, {});
}

qsizetype TMemoLines::Bytes() const
{
    qsizetype bytes = static_cast<qsizetype>(chunks_.capacity() * sizeof(TChunk));
    for (const TChunk& c : chunks_)
        bytes += c.Data.capacity() + static_cast<qsizetype>(c.Starts.capacity() * sizeof(std::uint32_t))
                 + static_cast<qsizetype>(c.Wrapped.capacity() * sizeof(c.Wrapped[0]));
    return bytes;
}

// ---------------------------------------------------------------- offsets

qsizetype TMemoLines::Offset(TTextPos pos) const
{
    pos.Line = std::clamp(pos.Line, 0, Count() - 1);
    const TChunk& c = chunks_[static_cast<size_t>(ChunkOf(pos.Line))];
    const int local = pos.Line - c.FirstLine;
    // local counts the breaks before the line within its chunk. With "ab", "c" and "def", place
    // (2, 1) is 3 + 2 + 1 = 6, the "e" of "ab\nc\ndef".
    return c.FirstOffset + c.Start(local) + local + std::clamp(pos.Column, 0, c.End(local) - c.Start(local));
}

TTextPos TMemoLines::PosAt(qsizetype offset) const
{
    offset = std::max<qsizetype>(0, offset);
    const auto after = std::upper_bound(chunks_.begin(), chunks_.end(), offset,
                                        [](qsizetype o, const TChunk& c) { return o < c.FirstOffset; });
    const TChunk& c = *std::prev(after);
    // Line l of the chunk starts at Starts[l] + l (the breaks before it).
    const qsizetype inChunk = offset - c.FirstOffset;
    int lo = 0;
    int hi = c.Lines() - 1;
    while (lo < hi) {
        // Rounds up so that lo = mid makes progress when two lines are left; rounding down would
        // loop forever there.
        const int mid = (lo + hi + 1) / 2;
        if (c.Start(mid) + mid <= inChunk)
            lo = mid;
        else
            hi = mid - 1;
    }
    const int column = static_cast<int>(std::min<qsizetype>(inChunk - c.Start(lo) - lo, c.End(lo) - c.Start(lo)));
    return {c.FirstLine + lo, column};
}

// ---------------------------------------------------------------- rows

void TMemoLines::SetRowMeasure(int fitLength, TExtraRows extraRows)
{
    // At least 1, so that an empty line counts as shorter than fitLength_ and is not asked about.
    fitLength_ = std::max(1, fitLength);
    extraRows_ = std::move(extraRows);
    ForgetRows();
}

void TMemoLines::ForgetRows()
{
    for (const TChunk& c : chunks_) {
        c.Measured = 0;
        c.ExtraRows = 0;
        c.Wrapped.clear();
        c.Wrapped.shrink_to_fit();
    }
    rowsKnown_ = 0;
}

void TMemoLines::Measure(const TChunk& c) const
{
    if (c.Measured >= c.Lines())
        return;
    // Most chunks (hex echo, dates, numbers) hold no line that could wrap.
    if (!extraRows_ || (c.MaxLength < fitLength_ && !c.Tabs)) {
        c.Measured = c.Lines();
        return;
    }
    // Goes on where the last count stopped: after 100 measured lines, 3 appended ones cost a look
    // at 3 lines. FirstLine has to be current, as the callback gets the line's number in the whole
    // text.
    for (int local = c.Measured; local < c.Lines(); ++local) {
        const TLineView v = c.View(local);
        const bool tab = c.Tabs && (v.Wide ? HasTab(v.Wide, v.Size)
                                           : std::memchr(v.Narrow, '\t', static_cast<size_t>(v.Size)) != nullptr);
        if (v.Size < fitLength_ && !tab)
            continue;
        // The callback must not change the text, because c and v refer to the chunks while it
        // runs.
        const int extra = extraRows_(c.FirstLine + local, v);
        if (extra > 0) {
            // Entries go in by rising line, an order that TruncateLines, RowsBefore and LineOfRow
            // rely on.
            c.Wrapped.emplace_back(local, extra);
            c.ExtraRows += extra;
        }
    }
    c.Measured = c.Lines();
}

// Extends the run of valid RowsBefore values up to this chunk. Each value needs the chunk above it
// measured, but not the chunk itself, so callers measure that one afterwards. With rowsKnown_ 2
// and chunk 4, it measures chunks 1 to 3 and fills in 2 to 4.
void TMemoLines::KnowRowsBefore(size_t chunk) const
{
    for (; rowsKnown_ <= chunk && rowsKnown_ < chunks_.size(); ++rowsKnown_) {
        const size_t i = rowsKnown_;
        if (i == 0) {
            chunks_[0].RowsBefore = 0;
            continue;
        }
        const TChunk& before = chunks_[i - 1];
        Measure(before);
        chunks_[i].RowsBefore = before.RowsBefore + before.Lines() + before.ExtraRows;
    }
}

qint64 TMemoLines::Rows() const
{
    const size_t last = chunks_.size() - 1;
    KnowRowsBefore(last);
    const TChunk& c = chunks_[last];
    Measure(c);
    return c.RowsBefore + c.Lines() + c.ExtraRows;
}

qint64 TMemoLines::RowsBefore(int line) const
{
    line = std::clamp(line, 0, Count());
    if (line == Count())
        return Rows();
    const size_t chunk = static_cast<size_t>(ChunkOf(line));
    KnowRowsBefore(chunk);
    const TChunk& c = chunks_[chunk];
    Measure(c);
    const int local = line - c.FirstLine;
    qint64 rows = c.RowsBefore + local;
    // Adds the extra rows of wrapped lines above this one, but not its own. With RowsBefore 10,
    // Wrapped (1, 2) and (4, 1), and local 4, the result is 10 + 4 + 2 = 16.
    for (const auto& [wrapped, extra] : c.Wrapped) {
        if (wrapped >= local)
            break;
        rows += extra;
    }
    return rows;
}

std::pair<int, int> TMemoLines::LineOfRow(qint64 row) const
{
    // There is at least one line, so Rows() is at least 1 and the bounds are in order. The call
    // also measures all chunks, which the search below needs.
    row = std::clamp<qint64>(row, 0, Rows() - 1);
    KnowRowsBefore(chunks_.size() - 1);
    const auto after = std::upper_bound(chunks_.begin(), chunks_.end(), row,
                                        [](qint64 r, const TChunk& c) { return r < c.RowsBefore; });
    const TChunk& c = *std::prev(after);
    Measure(c);
    qint64 inChunk = row - c.RowsBefore;
    qint64 extraAbove = 0;
    for (const auto& [wrapped, extra] : c.Wrapped) {
        const qint64 first = wrapped + extraAbove; // the wrapped line's first row
        if (inChunk < first)
            break;
        if (inChunk <= first + extra)
            return {c.FirstLine + wrapped, static_cast<int>(inChunk - first)};
        extraAbove += extra;
    }
    return {c.FirstLine + static_cast<int>(inChunk - extraAbove), 0};
}
