#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

// A place in a memo's text: a line and a character (UTF-16 unit) in it.
struct TTextPos {
    int Line = 0;
    int Column = 0;

    friend bool operator==(const TTextPos&, const TTextPos&) = default;
    friend auto operator<=>(const TTextPos&, const TTextPos&) = default;
};

// The characters of one stored line, without copying: 8-bit (Latin-1)
// or 16-bit units.
struct TLineView {
    const char* Narrow = nullptr;
    const char16_t* Wide = nullptr;
    int Size = 0;

    char16_t At(int i) const
    {
        return Wide ? Wide[i] : static_cast<char16_t>(static_cast<unsigned char>(Narrow[i]));
    }
    QString Mid(int from, int count) const;
};

// The text of a memo as lines, kept compactly: the lines' characters one
// after the other and the offset where each line starts, no line breaks.
// Lines are stored in chunks of a few thousand lines (or 64 Ki characters),
// each as Latin-1 bytes when all its characters fit, else as UTF-16;
// appending touches only the last chunk, and a change elsewhere rewrites
// only the chunks it touches. A line costs its characters plus four bytes.
//
// The text is the lines joined by "\n". So there is always at least one
// line, and a text that ends in a break ends in an empty line: Count()
// counts it (the cursor can stand there), LineCount() does not (a break at
// the very end starts no further line, so an empty text has no lines and
// a text of one break has one empty line).
//
// Line breaks in text handed in may be "\n", "\r\n", "\r", U+2028 or
// U+2029; all become "\n".
class TMemoLines {
public:
    TMemoLines();

    // Stored lines, the empty one after a final break included; at least 1.
    int Count() const { return chunks_.back().FirstLine + chunks_.back().Lines(); }
    // Lines as the box counts them: without that empty last line.
    int LineCount() const;

    int Length(int line) const;
    QString Line(int line) const;
    TLineView View(int line) const;
    // Characters in the whole text, "\n" between lines included.
    qsizetype TextLength() const;
    // The text, lines joined by "\n".
    QString Text() const;
    // The text between two places.
    QString Text(TTextPos from, TTextPos to) const;
    // Where the text ends.
    TTextPos End() const;

    void Clear();
    void SetText(QStringView text);
    // Replaces the text between two places (from <= to); returns where the
    // inserted text ends.
    TTextPos Replace(TTextPos from, TTextPos to, QStringView text);
    // Appends lines given as text in which every line ends with a break,
    // below what the text holds: a last line without a break gets one
    // first. The text then ends in a break again.
    void AppendLines(QStringView linesEachEndingInBreak);

    // Places as offsets into the text (characters from its start, "\n"
    // between lines counted), as a screen reader counts them.
    qsizetype Offset(TTextPos pos) const;
    TTextPos PosAt(qsizetype offset) const;

    // Rows: how many rows each line takes on the screen, as its owner
    // counts them. extraRows(line, view) gives the rows of a line beyond
    // its first; it is asked only for lines of fitLength characters or more
    // or holding a tab (the others take one row), and at most once per
    // line until the line changes or ForgetRows is called. The counts are
    // kept per chunk and summed, so that the row of a line and the line of
    // a row are found without going over every line.
    using TExtraRows = std::function<int(int line, const TLineView& view)>;
    void SetRowMeasure(int fitLength, TExtraRows extraRows);
    // The owner counts rows differently now (a new width or font).
    void ForgetRows();
    // Rows of all lines.
    qint64 Rows() const;
    // Rows of the lines above a line.
    qint64 RowsBefore(int line) const;
    // The line holding a row (0 <= row < Rows()), and the row within it.
    std::pair<int, int> LineOfRow(qint64 row) const;

    // Bytes held for the lines (capacity, chunk records included).
    qsizetype Bytes() const;

private:
    struct TChunk {
        int FirstLine = 0;
        qsizetype FirstOffset = 0;      // characters before the chunk, breaks included
        bool Wide = false;
        bool Tabs = false;              // some line holds (or held) a tab
        int MaxLength = 0;              // no line is longer (it may be shorter)
        QByteArray Data;                // Latin-1 bytes, or UTF-16 units
        std::vector<std::uint32_t> Starts; // first character of each line
        // Row counts of the first Measured lines: the lines with more than
        // one row and their extra rows, and the sum of those.
        mutable int Measured = 0;
        mutable int ExtraRows = 0;
        mutable std::vector<std::pair<int, int>> Wrapped;
        mutable qint64 RowsBefore = 0; // valid for chunks below rowsKnown_

        int Lines() const { return static_cast<int>(Starts.size()); }
        int Chars() const { return static_cast<int>(Wide ? Data.size() / 2 : Data.size()); }
        int Start(int local) const { return static_cast<int>(Starts[static_cast<size_t>(local)]); }
        int End(int local) const { return local + 1 < Lines() ? Start(local + 1) : Chars(); }
        TLineView View(int local) const;
        bool Full() const;
        void Add(QStringView line);
        void AddNarrow(const char* latin1, int n);
        void MakeWide();
        void TruncateLines(int keep);
    };
    class TBuilder;

    int ChunkOf(int line) const;
    void ReplaceLines(int first, int count, QStringView prefix, QStringView text, QStringView suffix);
    void Reindex(size_t from);
    void Measure(const TChunk& chunk) const;
    void KnowRowsBefore(size_t chunk) const;

    std::vector<TChunk> chunks_; // never empty
    int fitLength_ = std::numeric_limits<int>::max();
    TExtraRows extraRows_;
    mutable size_t rowsKnown_ = 0; // chunks whose RowsBefore is valid
    mutable size_t chunkHint_ = 0; // the chunk ChunkOf found last
};
