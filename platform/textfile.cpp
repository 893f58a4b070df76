// DOS text-mode line reading over the file calls of platform/file.h.
#include "platform/textfile.h"

#include "platform/file.h"

namespace vond::platform {

namespace {

class LineBuilder {
public:
    explicit LineBuilder(std::vector<TextLine>& lines) : lines_(lines) {}

    void add(char c) {
        if (c == '\n') {
            end_line();
            return;
        }
        // A CR is held back until the next byte shows what it was: in "a\r\r\n" the second CR
        // releases the first into the text and the LF drops the second, which leaves "a\r".
        if (pending_cr_) put('\r');
        pending_cr_ = c == '\r';
        if (!pending_cr_) put(c);
    }
    // The end of the file: a last line without its LF still counts.
    void finish() {
        if (pending_cr_) put('\r');
        pending_cr_ = false;
        // After a closing LF nothing is pending, so "a\n" gives one line, not two. too_long is
        // asked as well because put has emptied the text of such a line.
        if (!line_.text.empty() || line_.too_long) end_line();
    }

private:
    void put(char c) {
        if (line_.too_long) return;
        // Byte 4096 still fits; byte 4097 empties the text, and the rest of the line is skipped up
        // to its LF.
        if (line_.text.size() == kMaxPathLength) {
            line_.too_long = true;
            line_.text.clear();
            return;
        }
        line_.text.push_back(c);
    }
    void end_line() {
        pending_cr_ = false;
        lines_.push_back(std::move(line_));
        line_ = TextLine{};
    }

    std::vector<TextLine>& lines_;
    TextLine line_;
    bool pending_cr_ = false;
};

}  // namespace

int read_text_lines(int dir_fd, const char* path, std::vector<TextLine>& lines) {
    Fd fd(open_regular(dir_fd, path, kOpenRead));
    if (!fd) return fd.release();
    LineBuilder builder(lines);
    char buf[4096];
    int rc = 0;
    bool ended = false;
    while (!ended) {
        const int64_t n = read_full(fd.get(), buf, sizeof buf);
        if (n <= 0) {
            // 0 is the end of the file and a negative count the error code, so n serves as the
            // result for both.
            rc = static_cast<int>(n);
            break;
        }
        for (int64_t i = 0; i < n; ++i) {
            if (buf[i] == 0x1A) {
                ended = true;
                break;
            }
            builder.add(buf[i]);
        }
    }
    builder.finish();
    return rc;
}

}  // namespace vond::platform
