// What the page receives from ITK replies: the patient list of a search and one patient's record
// (demographics, significant problems newest first, medications, allergies), read from the compact XML
// object by element name, with UK day/month/year dates as ISO time stamps. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace zorvi::emis_itk {

struct UkDate {
    std::string iso;
    double time_value = 0;
};

// A day/month/year text as an ISO time stamp. Fails with JavaScript's errors for a value that is not a
// text, and with "Invalid time value" for a date that does not exist as written.
[[nodiscard]] Result<UkDate, std::string> uk_date(const Json* value, std::string_view name);

// The search result for the value of PatientMatches.PatientList.Patient.
[[nodiscard]] Result<Json, std::string> patient_list(const Json& patients);

// The record for a MedicalRecord value, or the error of the first read or date that fails.
[[nodiscard]] Result<Json, std::string> medical_record(const Json& record);

}  // namespace zorvi::emis_itk
