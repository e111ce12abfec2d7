/*
 * Turns EMIS answers, already parsed from XML into JSON with element text under "_text", into the
 * objects the page shows. patient_list handles a list of patients; medical_record handles one
 * record, gathering medications, allergies and problems in three UniqueEntries before copying them
 * out. Reads are either strict, failing with a JavaScript error text, or optional, yielding a null
 * pointer for an absent value. The first failure ends the whole conversion, so the order of reads
 * decides which fault is reported. Assigned dates and birth dates go through uk_date, whose time
 * value also decides which duplicate wins.
 */
#include "integrations/emis_itk/medical_record.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/text_case.h"
#include "base/unicode.h"
#include "integrations/conventions.h"
#include "js/date_parse.h"
#include "js/text.h"
#include "js/time_value.h"
#include "js/uk_time.h"

namespace zorvi::emis_itk {
namespace {

using integrations::js_get;
using integrations::js_get_optional;
using integrations::json_truthy;
using integrations::value_to_js_string;

// Strict reads along a path: the first read from an absent or null value fails with its JavaScript text.
Result<const Json*, std::string> read(const Json* value, std::initializer_list<std::string_view> path) {
    // Only the value being read from is checked, not the final result. With {"Scheme", "_text"}, a
    // missing Scheme fails, but a Scheme without _text succeeds with a null pointer, which stands
    // for undefined. Callers therefore test the Result first and then the pointer.
    for (std::string_view key : path) {
        auto next = js_get(value, key);
        if (!next)
            return fail(next.error());
        value = *next;
    }
    return value;
}

// The counterpart of read for values that may be missing: an absent step carries a null pointer
// through to the end instead of an error.
const Json* optional_read(const Json* value, std::initializer_list<std::string_view> path) {
    for (std::string_view key : path)
        value = js_get_optional(value, key);
    return value;
}

// Only an absent value becomes "". A JSON null that is present is copied as null.
Json text_or_empty(const Json* value) {
    return value ? *value : Json("");
}

// A lone element is treated as a list of one, since it does not come wrapped in an array. An
// absent value also gives one item, a null pointer, so callers rule that out first or let their
// reads deal with it; an empty array gives no items. The pointers lead into the caller's JSON,
// which must outlive the list.
std::vector<const Json*> as_list(const Json* value) {
    std::vector<const Json*> list;
    if (value && value->is_array()) {
        for (const Json& item : *value)
            list.push_back(&item);
    } else {
        list.push_back(value);
    }
    return list;
}

// Two absent values are equal, and an absent value differs from a present one, even from null.
bool strictly_equal(const Json* a, const Json* b) {
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

// The whole trimmed text must be a number that fits an int: " 07 " gives 7, while "7th", "+7", an
// empty text and an overflowing number give nothing.
std::optional<int> whole_number(std::string_view text) {
    text = js::trim(text);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Months count from 1. Values taken from a text are as written and may name no real day, such as
// 31 and 2; those from utc_day_month are a real date.
struct DayMonth {
    int day;
    int month;
};

// The day and month of a date written in one piece, year first, as 1990-02-31 (a time may follow the
// day); nothing when the text holds no day.
std::optional<DayMonth> year_month_day(std::string_view text) {
    // For "1990-02-31" the array ends as 1990, 2, 31 and the result is day 31, month 2. "1990-02"
    // stops at the third field, where the dash is missing.
    std::array<int, 3> numbers{};
    std::size_t at = 0;
    for (std::size_t field = 0; field < numbers.size(); ++field) {
        if (field > 0) {
            if (at >= text.size() || text[at] != '-')
                return std::nullopt;
            ++at;
        }
        // from_chars would accept a minus sign, so the digit is checked first; otherwise "1990--2"
        // would pass with month -2.
        if (at >= text.size() || text[at] < '0' || text[at] > '9')
            return std::nullopt;
        const auto [end, error] =
            std::from_chars(text.data() + at, text.data() + text.size(), numbers[field]);
        if (error != std::errc{})
            return std::nullopt;
        at = static_cast<std::size_t>(end - text.data());
    }
    return DayMonth{numbers[2], numbers[1]};
}

// The time value is in milliseconds since 1970. Rounding down matters before 1970: -1 ms must be
// day -1, 31 December 1969, where cutting off the fraction would give 1 January 1970.
DayMonth utc_day_month(double time_value) {
    const auto days = static_cast<long long>(std::floor(time_value / 86'400'000.0));
    // Civil date of a day count (Howard Hinnant's algorithm).
    const long long z = days + 719468;
    // Years start in March here, which puts the leap day last. For time 0: z is 719468, era 4, doe
    // 135080, yoe 369, doy 306 and mp 10, which gives day 1 and month 1. The adjustment for
    // negative z makes the division round down.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    return DayMonth{static_cast<int>(doy - (153 * mp + 2) / 5 + 1),
                    static_cast<int>(mp < 10 ? mp + 3 : mp - 9)};
}

// The object goes to the page; the time value stays beside it, in milliseconds, so that duplicates
// and sorting compare numbers instead of date texts.
struct Entry {
    Json object;
    double time_value = 0;
};

// A text that is the same for every two values that compare equal (and often for others): texts by
// their bytes, numbers of any kind by their value, and one shared text for arrays and objects.
void append_bucket(std::string& out, const Json& value) {
    if (value.is_string()) {
        out += 's';
        out += value.get_ref<const std::string&>();
    } else if (value.is_number()) {
        const double number = value.get<double>();
        out += 'n';
        // 0 and -0 compare equal but would be formatted differently, so both get the same text.
        out += number == 0 ? std::string("0") : fmt::format("{}", number);
    } else if (value.is_boolean()) {
        out += value.get<bool>() ? "t" : "f";
    } else {
        out += value.is_null() ? "z" : "o";
    }
    // The terminator keeps the parts of a combined key apart, so that "ab", "c" and "a", "bc" do
    // not run together in the same way.
    out += '\0';
}

// A list of entries unique by a key: a repeated key keeps the later date in the earlier entry's place.
// Candidates are found through an index of the key's bucket text, so that a record with many distinct
// entries takes linear time; the caller's comparison still decides.
class UniqueEntries {
  public:
    template <class SameKey>
    void add(Entry entry, std::string bucket, SameKey same) {
        // Entries are compared only within one bucket, so whatever same treats as equal must have
        // equal bucket text; otherwise duplicates would never meet. A new bucket starts with an
        // empty candidate list.
        std::vector<std::size_t>& candidates = index_[std::move(bucket)];
        for (const std::size_t at : candidates) {
            Entry& earlier = entries_[at];
            if (same(earlier, entry)) {
                // The later entry replaces the whole object, not just its date, but keeps the
                // position. With equal dates the entry added first stays.
                if (entry.time_value > earlier.time_value)
                    earlier = std::move(entry);
                return;
            }
        }
        // The size before the push is the position the new entry is about to take.
        candidates.push_back(entries_.size());
        entries_.push_back(std::move(entry));
    }
    // An entry that is never the same as another.
    void append(Entry entry) { entries_.push_back(std::move(entry)); }

    // Sorting through this reference leaves the positions in index_ out of date, so add must not
    // be called afterwards.
    [[nodiscard]] std::vector<Entry>& entries() { return entries_; }

  private:
    std::vector<Entry> entries_;
    // Holds positions rather than pointers, because entries_ may move its elements when it grows.
    std::unordered_map<std::string, std::vector<std::size_t>> index_;
};

// An absent value gets its own mark, "u", so it does not share a bucket with null, which
// append_bucket writes as "z".
std::string bucket_of(std::initializer_list<const Json*> values) {
    std::string bucket;
    for (const Json* value : values) {
        if (value == nullptr) {
            bucket += "u";
            bucket += '\0';
        } else {
            append_bucket(bucket, *value);
        }
    }
    return bucket;
}

// Under the scheme "SNOMED" the code is the text of Value; under any other scheme, or one without
// text, it is the text of MapCode. The chosen element must exist, but it may lack text, and then
// the result is a null pointer that callers take as "no code".
Result<const Json*, std::string> code_of(const Json* code) {
    auto scheme = read(code, {"Scheme", "_text"});
    if (!scheme)
        return fail(scheme.error());
    const bool snomed = *scheme && **scheme == "SNOMED";
    return read(code, {snomed ? "Value" : "MapCode", "_text"});
}

// Allergies are the same when their terms are equal, whatever their codes. One found both in the
// event list and in a consultation is therefore listed once, with the date and code of the later
// entry.
void add_allergy(UniqueEntries& allergies, const UkDate& date, const Json* term, const Json* snomed) {
    Json object = Json::object();
    object["term"] = text_or_empty(term);
    if (snomed)
        object["snomed"] = *snomed;
    object["date"] = date.iso;
    // The bucket is built from the object before the next statement moves the object away.
    std::string bucket = bucket_of({&object["term"]});
    allergies.add(Entry{std::move(object), date.time_value}, std::move(bucket),
                  [](const Entry& a, const Entry& b) { return a.object["term"] == b.object["term"]; });
}

// An allergy's date is converted before its term and code are read, so that of several faults the date's
// is the one reported.
Result<UkDate, std::string> allergy_date(const Json* owner) {
    auto date_text = read(owner, {"AssignedDate", "_text"});
    if (!date_text)
        return fail(date_text.error());
    return uk_date(*date_text, "ukDate");
}

// Shared by event_allergies and consultations, which have already found that the event has type
// "11" and a term. An event without a code text is still added, only without the snomed member.
Result<void, std::string> add_event_allergy(UniqueEntries& allergies, const Json* event) {
    auto date = allergy_date(event);
    if (!date)
        return fail(date.error());
    auto term = read(event, {"Code", "Term", "_text"});
    if (!term)
        return fail(term.error());
    auto code = js_get(event, "Code");
    auto snomed = code ? code_of(*code) : Result<const Json*, std::string>(fail(code.error()));
    if (!snomed)
        return fail(snomed.error());
    add_allergy(allergies, *date, *term, *snomed);
    return {};
}

// The reads are optional, so missing details become empty strings; only a birth date that is
// present but unreadable makes this fail.
Result<Json, std::string> demographics(const Json& record) {
    const Json* registration = js_get_optional(&record, "Registration");
    Json out = Json::object();
    out["FirstName"] = text_or_empty(optional_read(registration, {"FirstNames", "_text"}));
    out["Surname"] = text_or_empty(optional_read(registration, {"FamilyName", "_text"}));
    const Json* birth = optional_read(registration, {"DateOfBirth", "_text"});
    // An absent or empty birth date must not reach uk_date, which would reject it and with it the
    // whole record.
    if (json_truthy(birth)) {
        auto date = uk_date(birth, "dobRaw");
        if (!date)
            return fail(date.error());
        out["DateOfBirth"] = date->iso;
    } else {
        out["DateOfBirth"] = "";
    }
    out["PhoneMobile"] = text_or_empty(optional_read(registration, {"Mobile", "_text"}));
    out["Email"] = text_or_empty(optional_read(registration, {"Email", "_text"}));
    const Json* sex = optional_read(registration, {"Sex", "_text"});
    // Only the single letters f and m count, in either case: "F" gives "f", while "Female" or no
    // text gives "o".
    std::string letter = "o";
    if (json_truthy(sex)) {
        const std::string lower = text_case::to_lower(value_to_js_string(sex));
        if (lower == "f" || lower == "m")
            letter = lower;
    }
    out["Sex"] = letter;
    out["Postcode"] = text_or_empty(optional_read(registration, {"Address", "PostCode", "_text"}));
    return out;
}

// A record without an IssueList, or with one that holds no Issue, simply has no medications.
Result<void, std::string> medications(const Json& record, UniqueEntries& out) {
    auto issue_list = read(&record, {"IssueList"});
    if (!issue_list)
        return fail(issue_list.error());
    if (!json_truthy(*issue_list))
        return {};
    auto issues = read(*issue_list, {"Issue"});
    if (!issues)
        return fail(issues.error());
    if (!json_truthy(*issues))
        return {};
    for (const Json* issue : as_list(*issues)) {
        auto name = read(issue, {"Drug", "PreparationID", "Term", "_text"});
        if (!name)
            return fail(name.error());
        // Skipped before its date is read, so an issue without a drug name cannot fail the record
        // through a bad date. A missing Drug or PreparationID element, however, has already failed
        // in the read above.
        if (!json_truthy(*name))
            continue;
        auto date_text = read(issue, {"AssignedDate", "_text"});
        if (!date_text)
            return fail(date_text.error());
        auto date = uk_date(*date_text, "ukDate");
        if (!date)
            return fail(date.error());
        auto status = read(issue, {"Status", "_text"});
        if (!status)
            return fail(status.error());
        const bool current = *status && value_to_js_string(*status) == "C";
        Json object{{"term", **name}, {"issueDate", date->iso}, {"isCurrent", current}};
        // The key is the term together with isCurrent, so one drug can be listed twice, once as
        // current and once as past. Two current issues of it, dated 1 January and 1 February,
        // become one entry with the February date.
        std::string bucket = bucket_of({&object["term"], &object["isCurrent"]});
        out.add(Entry{std::move(object), date->time_value}, std::move(bucket),
                [](const Entry& a, const Entry& b) {
                    return a.object["term"] == b.object["term"] &&
                           a.object["isCurrent"] == b.object["isCurrent"];
                });
    }
    return {};
}

Result<void, std::string> event_allergies(const Json& record, UniqueEntries& allergies) {
    // Unlike the IssueList, the EventList must be present: without it this read fails the record.
    // An EventList without events is accepted below.
    auto events = read(&record, {"EventList", "Event"});
    if (!events)
        return fail(events.error());
    if (!json_truthy(*events))
        return {};
    for (const Json* event : as_list(*events)) {
        auto type = js_get(event, "EventType");
        if (!type)
            return fail(type.error());
        const Json* type_text = js_get_optional(*type, "_text");
        // The type is compared as text, so a JSON number 11 would not match. Events of other types
        // are passed over without reading their term or date.
        if (!(type_text && *type_text == "11"))
            continue;
        auto term = read(event, {"Code", "Term", "_text"});
        if (!term)
            return fail(term.error());
        if (json_truthy(*term)) {
            if (auto added = add_event_allergy(allergies, event); !added)
                return added;
        }
    }
    return {};
}

// Called by consultations for an event whose Problem and Code are present and whose significance
// is "1". Date, term, code, GUID and Problem are read in this order, and the first fault is the
// one reported.
Result<void, std::string> problem(const Json* event, UniqueEntries& problems) {
    auto date_text = read(event, {"AssignedDate", "_text"});
    if (!date_text)
        return fail(date_text.error());
    auto date = uk_date(*date_text, "ukDate");
    if (!date)
        return fail(date.error());
    auto term = read(event, {"Code", "Term", "_text"});
    if (!term)
        return fail(term.error());
    auto code = js_get(event, "Code");
    auto snomed = code ? code_of(*code) : Result<const Json*, std::string>(fail(code.error()));
    if (!snomed)
        return fail(snomed.error());
    auto uid = read(event, {"GUID", "_text"});
    if (!uid)
        return fail(uid.error());
    auto problem_element = js_get(event, "Problem");
    if (!problem_element)
        return fail(problem_element.error());
    const Json* end = optional_read(*problem_element, {"EndDate", "_text"});
    Json end_date = nullptr;
    // The end date is passed on as trimmed text without going through uk_date, so its format stays
    // as received. Blank or absent text becomes null, and a value that is neither text nor null
    // fails.
    if (end && end->is_string()) {
        const std::string_view trimmed = js::trim(end->get_ref<const std::string&>());
        if (!trimmed.empty())
            end_date = std::string(trimmed);
    } else if (end && !end->is_null()) {
        return fail(std::string("event.Problem?.EndDate?._text?.trim is not a function"));
    }
    const Json* status_text = optional_read(*problem_element, {"ProblemStatus", "_text"});
    // The trimmed text is a view into a temporary string, so it has to be copied into status
    // within this same statement.
    const std::string status(
        js::trim(status_text && !status_text->is_null() ? value_to_js_string(status_text) : ""));
    Json object = Json::object();
    object["term"] = *term && !(*term)->is_null() ? **term : Json("Unknown");
    if (*snomed)
        object["snomed"] = **snomed;
    if (*uid)
        object["problemUID"] = **uid;
    object["date"] = date->iso;
    // Any status other than "1" or "0", including a missing one, is reported as null.
    object["status"] = status == "1" ? Json("Active") : status == "0" ? Json("Inactive") : Json(nullptr);
    object["endDate"] = end_date;
    // Problems without a code are different problems, each listed.
    if (!*snomed) {
        problems.append(Entry{std::move(object), date->time_value});
        return {};
    }
    std::string bucket = bucket_of({json::find(object, "snomed")});
    // Problems with the same code are one problem even if their terms differ; the later one
    // supplies term, status, UID and end date together.
    problems.add(Entry{std::move(object), date->time_value}, std::move(bucket),
                 [](const Entry& a, const Entry& b) {
                     return strictly_equal(json::find(a.object, "snomed"), json::find(b.object, "snomed"));
                 });
    return {};
}

Result<void, std::string> consultations(const Json& record, UniqueEntries& problems,
                                        UniqueEntries& allergies) {
    auto list = read(&record, {"ConsultationList", "Consultation"});
    if (!list)
        return fail(list.error());
    // No consultations at all is an empty list.
    if (!*list)
        return {};
    // Every consultation must have an ElementList, though that list may be empty. One element can
    // add a problem, an allergy from its Allergy child and an allergy from its Event.
    for (const Json* consultation : as_list(*list)) {
        auto elements = read(consultation, {"ElementList", "ConsultationElement"});
        if (!elements)
            return fail(elements.error());
        if (!json_truthy(*elements))
            continue;
        for (const Json* element : as_list(*elements)) {
            auto event = js_get(element, "Event");
            if (!event)
                return fail(event.error());
            const Json* o = *event;
            // The Event may be absent, hence the optional read. Once Problem is found, the event
            // is known to exist and the strict reads below can rely on it.
            if (json_truthy(js_get_optional(o, "Problem"))) {
                auto code = js_get(o, "Code");
                if (!code)
                    return fail(code.error());
                // An element without a code is no problem entry, so its significance is never read.
                if (json_truthy(*code)) {
                    auto significance = read(o, {"Problem", "Significance", "_text"});
                    if (!significance)
                        return fail(significance.error());
                    if (*significance && **significance == "1") {
                        if (auto added = problem(o, problems); !added)
                            return added;
                    }
                }
            }
            auto allergy = js_get(element, "Allergy");
            if (!allergy)
                return fail(allergy.error());
            // Tested with optional reads first, so an element without an Allergy or without a term
            // is passed over rather than failing. An Allergy keeps its term and code under Codes,
            // where an Event uses Code.
            if (json_truthy(optional_read(*allergy, {"Codes", "Term", "_text"}))) {
                auto date = allergy_date(*allergy);
                if (!date)
                    return fail(date.error());
                auto term = read(*allergy, {"Codes", "Term", "_text"});
                if (!term)
                    return fail(term.error());
                auto codes = js_get(*allergy, "Codes");
                auto snomed = codes ? code_of(*codes) : Result<const Json*, std::string>(fail(codes.error()));
                if (!snomed)
                    return fail(snomed.error());
                add_allergy(allergies, *date, *term, *snomed);
            }
            // Checked separately from the problem branch above, so an event of type "11" that was
            // just listed as a problem is listed as an allergy too.
            const Json* type_text = optional_read(o, {"EventType", "_text"});
            if (type_text && *type_text == "11") {
                auto term = read(o, {"Code", "Term", "_text"});
                if (!term)
                    return fail(term.error());
                if (json_truthy(*term)) {
                    if (auto added = add_event_allergy(allergies, o); !added)
                        return added;
                }
            }
        }
    }
    return {};
}

// Leaves the time values behind and keeps the order. No entries gives an empty array, not null.
Json objects_of(const std::vector<Entry>& entries) {
    Json out = Json::array();
    for (const auto& entry : entries)
        out.push_back(entry.object);
    return out;
}

}  // namespace

// Accepts day/month/year, or a single piece that starts with a four-digit year, and returns the
// ISO text together with its time value. The name appears only in the error for a value that is
// not text, worded as JavaScript would word it.
Result<UkDate, std::string> uk_date(const Json* value, std::string_view name) {
    if (!value)
        return fail(std::string("Cannot read properties of undefined (reading 'split')"));
    if (value->is_null())
        return fail(std::string("Cannot read properties of null (reading 'split')"));
    if (!value->is_string())
        return fail(std::string(name) + ".split is not a function");
    const std::string& text = value->get_ref<const std::string&>();
    std::vector<std::string> pieces;
    // Splits at every slash and yields at least one piece, even for an empty text, so the accesses
    // to the first and last piece below are valid.
    for (std::size_t start = 0;;) {
        const auto slash = text.find('/', start);
        pieces.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    const std::string invalid = "Invalid time value";
    // A time of day after the year would make the whole text unreadable, or would be read into the
    // date; only the date counts, however many pieces it was written in.
    {
        // Picks the third piece, or the last when there are fewer. "03/02/1990 10:15" leaves
        // "1990" here, and "1990-02-03 10:15" leaves "1990-02-03".
        std::string& last = pieces[std::min<std::size_t>(pieces.size(), 3) - 1];
        const std::string_view year = js::trim_start(last);
        std::size_t end = 0;
        while (end < year.size() && !js::is_whitespace(static_cast<unsigned char>(year[end])))
            ++end;
        last = std::string(year.substr(0, end));
    }
    if (pieces.size() == 1) {
        const std::string& only = pieces[0];
        // A single piece must start with its year: "03-02-1990" is refused here, before the parser
        // could take the day for something else.
        const bool four_digits = only.size() >= 4 && std::all_of(only.begin(), only.begin() + 4,
                                                                 [](char c) { return c >= '0' && c <= '9'; });
        if (!four_digits)
            return fail(invalid);
    }
    auto piece = [&](std::size_t index) {
        return index < pieces.size() ? pieces[index] : std::string("undefined");
    };
    // "31/01/1990" becomes "1990-01-31". A missing piece is filled with the word "undefined", as
    // JavaScript would do, so a one-piece date has that word twice in front of it when it is
    // parsed.
    const std::string iso_like = piece(2) + "-" + piece(1) + "-" + piece(0);
    const double time_value = js::js_date_parse(unicode::utf8_to_utf16(iso_like));
    // A date that cannot be read ends here, before utc_day_month has to turn its time value into a
    // whole number of days.
    auto iso = js_iso_string(time_value);
    if (!iso)
        return fail(invalid);
    // Date.parse moves an impossible day into the next month and reads a two-digit year as a month: the
    // result must show the day and month as written, in UTC or in UK time.
    std::optional<int> day, month;
    bool holds_day = false;
    if (pieces.size() >= 3) {
        holds_day = true;
        day = whole_number(pieces[0]);
        month = whole_number(pieces[1]);
    } else if (pieces.size() == 1) {
        const auto written = year_month_day(pieces[0]);
        holds_day = written.has_value();
        if (written) {
            day = written->day;
            month = written->month;
        }
    }
    // A text that holds no day, such as "1990-02", has nothing to compare and passes unchecked.
    // "31/02/1990" parses as 3 March, which matches neither 31 nor 2, and is refused.
    if (holds_day) {
        const DayMonth utc = utc_day_month(time_value);
        // Midnight in UK summer time is 23:00 UTC on the day before: 1 July then shows as 30 June
        // in UTC, and only the reading shifted by the UK offset matches what was written.
        const DayMonth uk = utc_day_month(time_value + js::uk_offset_at(time_value));
        const bool written =
            day && month &&
            ((utc.day == *day && utc.month == *month) || (uk.day == *day && uk.month == *month));
        if (!written)
            return fail(invalid);
    }
    return UkDate{*iso, time_value};
}

// Takes one patient object or an array of them. Patients without an NHS number are left out, but
// an unreadable birth date in any of the others fails the whole list.
Result<Json, std::string> patient_list(const Json& patients) {
    Json out = Json::array();
    for (const Json* patient : as_list(&patients)) {
        const Json* nhs = optional_read(patient, {"NhsNumber", "_text"});
        if (!json_truthy(nhs))
            continue;
        Json birth_date = "";
        if (const Json* birth = optional_read(patient, {"DateOfBirth", "_text"}); json_truthy(birth)) {
            auto date = uk_date(birth, "dobRaw");
            if (!date)
                return fail(date.error());
            birth_date = date->iso;
        }
        // The same members as demographics builds, so the page can treat both alike; those not
        // taken from the search answer are empty.
        Json demographics_object{
            {"FirstName", text_or_empty(optional_read(patient, {"FirstNames", "_text"}))},
            {"Surname", text_or_empty(optional_read(patient, {"FamilyName", "_text"}))},
            {"DateOfBirth", birth_date},
            {"PhoneMobile", ""},
            {"Email", ""},
            {"Sex", ""},
            {"Postcode", ""}};
        out.push_back(Json{
            {"id", *nhs}, {"demographics", std::move(demographics_object)}, {"problems", Json::array()}});
    }
    return out;
}

Result<Json, std::string> medical_record(const Json& record) {
    // Read strictly and first, so a record without Registration or NhsNumber fails before anything
    // else is examined.
    auto id = read(&record, {"Registration", "NhsNumber", "_text"});
    if (!id)
        return fail(id.error());
    auto people = demographics(record);
    if (!people)
        return fail(people.error());
    UniqueEntries medication_entries, allergy_entries, problem_entries;
    if (auto done = medications(record, medication_entries); !done)
        return fail(done.error());
    if (auto done = event_allergies(record, allergy_entries); !done)
        return fail(done.error());
    // Adds to the same allergy entries as event_allergies did, so for equal terms and dates the
    // one from the event list stays.
    if (auto done = consultations(record, problem_entries, allergy_entries); !done)
        return fail(done.error());
    // Newest first, and only after everything has been added. The stable sort keeps problems of
    // the same date in the order they were found; medications and allergies are not sorted.
    std::stable_sort(problem_entries.entries().begin(), problem_entries.entries().end(),
                     [](const Entry& a, const Entry& b) { return a.time_value > b.time_value; });
    Json out = Json::object();
    // Without a text for the number, the id member is left out rather than set to null.
    if (*id)
        out["id"] = **id;
    out["demographics"] = std::move(*people);
    out["problems"] = objects_of(problem_entries.entries());
    out["medications"] = objects_of(medication_entries.entries());
    out["allergies"] = objects_of(allergy_entries.entries());
    return out;
}

}  // namespace zorvi::emis_itk
