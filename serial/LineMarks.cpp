#include "serial/LineMarks.h"

namespace {

constexpr char kMark = '\377';

} // namespace

void TLineMarkDecoder::Decode(const char* in, qsizetype n, std::vector<char>& out)
{
    out.reserve(out.size() + static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        const char c = in[i];
        switch (state_) {
        case sPlain:
            if (c == kMark)
                state_ = sEscape;
            else
                out.push_back(c);
            break;
        case sEscape:
            if (c == kMark) { // \377 \377: a byte 0xFF
                out.push_back(kMark);
                state_ = sPlain;
            } else if (c == '\0') { // \377 \0: the errored byte follows
                state_ = sErrored;
            } else { // no mark of the kernel's: both bytes as they came
                out.push_back(kMark);
                state_ = sPlain;
                --i; // c again, as a byte of its own
            }
            break;
        case sErrored:
            out.push_back(c);
            ++errorBytes_;
            state_ = sPlain;
            break;
        }
    }
}
