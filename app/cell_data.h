// The cells' data as a JSON document (-json): the video's facts, as the -info header tells
// them, and each cell: where it lies in the walk and the video, the frame it shows, where its
// picture lies, and whether it got one. The schema is versioned (kCellDataVersion) and
// described in the README under "Cell data".
#pragma once

#include <string>
#include <vector>

#include "app/capture_plan.h"
#include "app/cell_records.h"
#include "app/sheet_header.h"

inline constexpr int kCellDataVersion = 1;

// text as a JSON string, quotes included: UTF-8 kept, a byte that is not part of well-formed
// UTF-8 taken as the character of its own value (as the stamps draw it), controls escaped.
std::string JsonString(const std::string& text);

// Media time as seconds, exactly: up to seven decimals, as a JSON number.
std::string JsonSeconds(int64_t time);

// The document for the records of a run, with each picture's file named relative to the folder
// of the document at path.
std::string CellDataJson(const HeaderFacts& facts, const CapturePlan& plan,
                         const std::vector<CellRecord>& records, const std::string& path);

// Writes it; false after a message when it cannot be written.
bool WriteCellData(const HeaderFacts& facts, const CapturePlan& plan,
                   const std::vector<CellRecord>& records, const std::string& path);
