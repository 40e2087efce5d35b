// The JSON forms of the HTTP interface: a job sent as JSON, a job's record
// and outcome as answered and as kept in the key journal, the printer's state.
#pragma once

#include "job_desk.h"

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace kvitor::http {

struct JobBodyError {
    std::string code;    // short name, e.g. "unknown_field"
    std::string message; // English
    std::string messageUk;
};

// A job sent as JSON: {"lines": ["G;А;МОЛОКО;2;12.50;0;0;101", ...]}, the
// lines a job file would hold, in UTF-8. Gives the job file's bytes in the
// configured code page (lines joined by CR LF), or why it was refused.
std::variant<std::string, JobBodyError> JobFromJson(const std::string& body, bool windowsCodePage);
// A job sent as text: its lines as they are (UTF-8 text converted first).
std::variant<std::string, JobBodyError> JobFromText(const std::string& body, bool utf8, bool windowsCodePage);

nlohmann::json AnswerToJson(const JobAnswer& answer);
nlohmann::json RecordToJson(const JobRecord& record);
// For the key journal; the body hash and the time stamps included.
nlohmann::json RecordToJournal(const JobRecord& record);
std::optional<JobRecord> RecordFromJournal(const nlohmann::json& j);

// The printer's state with English and Ukrainian words beside the raw bits.
nlohmann::json SnapshotToJson(const PrinterSnapshot& snapshot);

// Log texts of the engine are code page 1251 (a receipt number, status
// lines): made safe for JSON.
std::string Latin1ishToUtf8(const std::string& bytes);

} // namespace kvitor::http
