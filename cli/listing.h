// A library's table of contents as a table, bare names or JSON.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/vond.h"

namespace vond::cli {

// "LZW" or "stored" ("stored" only for 'S': any other type is expanded).
const char* method_name(char cPackType);

// The table: a heading "Size  Packed  Ratio  Method  Date  Time  Name", one
// line per member, then a totals line.  Names are shown printable.
std::string listing_table(const std::vector<tagModuleHeader>& members);

// {"library", "members":[{"name","method","size","packed","date","dos_date",
// "dos_time"}], "totals":{"members","size","packed"}}, names as stored with
// bytes above 0x7F read as code page 437.
nlohmann::json listing_json(const std::string& library, const std::vector<tagModuleHeader>& members);

}  // namespace vond::cli
