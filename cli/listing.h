// A library's listing as it is walked: a table, bare names or JSON, one
// member at a time, so that memory stays the same whatever the library
// holds.
#pragma once

#include <cstdint>
#include <string>

#include "library/vond.h"

namespace vond::cli {

// Space saved, in per cent of the size ("62.5%"); an empty one saves nothing.
std::string ratio_text(int64_t size, int64_t packed);

// The head line of the table: "Size  Packed  Ratio  Method  Date  Time  Name".
void print_table_head();

// "LZW" or "stored" ("stored" only for 'S': any other type is expanded).
const char* method_name(char cPackType);

// A member as people see it: its name (printable UTF-8), or for a run of
// zero headers, what the run is and where it starts.
std::string member_label(const MemberReport& r);

class Listing {
public:
    enum class Form {
        kTable,     // "Size  Packed  Ratio  Method  Date  Time  Name", a line a member, a totals line
        kBare,      // names, one a line, as they are accepted back
        kJson,      // {"library", "members":[{"name","method","size","packed","date",
                    //  "dos_date","dos_time","ok"[,"damage"][,"count"]}], "totals":{...}}
    };
    Listing(Form form, std::string library);

    // Prints the member's line (or JSON object).
    void member(const MemberReport& r);
    // Prints the totals (or closes the JSON object).
    void finish();

    int damaged() const { return damaged_; }

private:
    Form form_;
    std::string library_;
    int64_t members_ = 0, size_ = 0, packed_ = 0;
    int damaged_ = 0;
};

}  // namespace vond::cli
