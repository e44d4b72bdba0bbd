#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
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

    // Bytes held for the lines (capacity, chunk records included).
    qsizetype Bytes() const;

private:
    struct TChunk {
        int FirstLine = 0;
        bool Wide = false;
        QByteArray Data;                // Latin-1 bytes, or UTF-16 units
        std::vector<std::uint32_t> Starts; // first character of each line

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

    std::vector<TChunk> chunks_; // never empty
};

// Where the rows of a line start when it is wrapped at a width, the widths
// of its characters given by advance(char16_t, x) (x: where the character
// stands in its row, for tabs). Rows break after blanks (a word that does
// not fit on a row of its own breaks anywhere, never inside a surrogate
// pair or before a combining mark); blanks at a row's end may stand beyond
// the width. The first row starts at 0; an empty line has one row.
template <typename Advance>
std::vector<int> WrapRows(const TLineView& line, double width, Advance advance)
{
    std::vector<int> rows{0};
    const auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    // Cannot start a row: the second half of a surrogate pair, or a mark
    // that belongs to the character before it.
    const auto joins = [](char16_t c) { return QChar::isLowSurrogate(c) || QChar(c).isMark(); };
    int rowStart = 0;
    int afterBlank = -1; // start of the text after the last blank run of the row
    double x = 0;
    for (int i = 0; i < line.Size; ++i) {
        const char16_t c = line.At(i);
        if (isBlank(c)) {
            x += advance(c, x);
            afterBlank = i + 1;
            continue;
        }
        const double a = advance(c, x);
        if (x + a > width && i > rowStart && !joins(c)) {
            int next = afterBlank > rowStart ? afterBlank : i;
            rows.push_back(next);
            rowStart = next;
            afterBlank = -1;
            x = 0;
            for (int j = next; j < i; ++j)
                x += advance(line.At(j), x);
        }
        x += a;
    }
    return rows;
}
