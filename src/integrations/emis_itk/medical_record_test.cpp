/*
 * Runs small XML fixtures through parse_compact_xml and compares what uk_date, patient_list and
 * medical_record return with exact values. Whole parts of a record are compared as written JSON,
 * so key order, empty strings and left-out keys are part of what is checked. Failures are checked
 * by their text, which follows JavaScript's own wording. The fixtures are dereferenced straight
 * after parsing, so each must be well-formed XML.
 */
#include "integrations/emis_itk/medical_record.h"

#include <gtest/gtest.h>

#include "integrations/emis_itk/compact_xml.h"

namespace zorvi::emis_itk {
namespace {

// Each date is midnight in UK local time, written in UTC. That is why 5/7/1990, in summer time,
// gives 23:00 on 4 July, while 05/03/1990 in winter keeps its own day. One-digit days and months
// are accepted, a two-digit year is refused, and 31 February is an error instead of rolling over
// into March.
TEST(UkDate, ReadsDayMonthYearAndRefusesDatesThatDoNotExist) {
    const struct {
        std::string_view text;
        std::string_view iso;  // empty: "Invalid time value"
    } cases[] = {
        {"05/03/1990", "1990-03-05T00:00:00.000Z"},
        {"5/7/1990", "1990-07-04T23:00:00.000Z"},
        {"05/03/1990 10:30", "1990-03-05T00:00:00.000Z"},
        {"31/02/1990", ""},
        {"05/03/10", ""},
        {"January", ""},
        // Written year first in one piece, the day and month must survive too, and a time counts for
        // nothing.
        {"1990-03-05", "1990-03-05T00:00:00.000Z"},
        {"1990-02-31", ""},
        {"2020-02-30", ""},
        {"1990 10:30", "1990-01-01T00:00:00.000Z"},
        {"7/1990 10:30", "1990-06-30T23:00:00.000Z"},
        // A year alone and a month with its year are read as before.
        {"1990", "1990-01-01T00:00:00.000Z"},
        {"03/1990", "1990-03-01T00:00:00.000Z"},
        {"7/1990", "1990-06-30T23:00:00.000Z"},
    };
    // The input text is streamed into each assertion because all rows share the same lines;
    // without it a failure would not tell which row broke.
    for (const auto& c : cases) {
        const Json value = std::string(c.text);
        auto date = uk_date(&value, "ukDate");
        if (c.iso.empty()) {
            ASSERT_FALSE(date.has_value()) << c.text;
            EXPECT_EQ(date.error(), "Invalid time value");
        } else {
            ASSERT_TRUE(date.has_value()) << c.text << " " << date.error();
            EXPECT_EQ(date->iso, c.iso) << c.text;
        }
    }
    // A null pointer stands for an element that is missing, so the error is the one for reading a
    // property of undefined and leaves out the name passed in. A value of the wrong type does put
    // the name in its message.
    EXPECT_EQ(uk_date(nullptr, "dobRaw").error(), "Cannot read properties of undefined (reading 'split')");
    const Json number = 5;
    EXPECT_EQ(uk_date(&number, "dobRaw").error(), "dobRaw.split is not a function");
}

// The six consultation events cover the ways a problem is kept or dropped: two share the code
// 195967001, two have an empty Value and so no code to match on, one has Significance 2, and the
// last has neither Significance nor Code. The issues differ in date and status, and the one event
// of type 11 is the allergy.
constexpr std::string_view record_xml = R"(<MedicalRecord>
<Registration><NhsNumber>9434765919</NhsNumber><FirstNames>Ann</FirstNames><FamilyName>Lee</FamilyName>
<DateOfBirth>05/03/1990</DateOfBirth><Sex>F</Sex><Address><PostCode>AB1 2CD</PostCode></Address></Registration>
<IssueList>
<Issue><Drug><PreparationID><Term>Aspirin</Term></PreparationID></Drug><AssignedDate>01/01/2020</AssignedDate><Status>C</Status></Issue>
<Issue><Drug><PreparationID><Term>Aspirin</Term></PreparationID></Drug><AssignedDate>01/02/2020</AssignedDate><Status>C</Status></Issue>
<Issue><Drug><PreparationID><Term>Aspirin</Term></PreparationID></Drug><AssignedDate>01/03/2020</AssignedDate><Status>P</Status></Issue>
</IssueList>
<EventList><Event><EventType>11</EventType><AssignedDate>02/02/2002</AssignedDate><Code><Term>Penicillin</Term><Scheme>SNOMED</Scheme><Value>91936005</Value><MapCode/></Code></Event></EventList>
<ConsultationList><Consultation><ElementList>
<ConsultationElement><Event><AssignedDate>01/01/2010</AssignedDate><Code><Term>Asthma</Term><Scheme>SNOMED</Scheme><Value>195967001</Value><MapCode/></Code><GUID>g1</GUID><Problem><Significance>1</Significance><ProblemStatus> 1 </ProblemStatus><EndDate> </EndDate></Problem></Event></ConsultationElement>
<ConsultationElement><Event><AssignedDate>01/01/2015</AssignedDate><Code><Term>Asthma again</Term><Scheme>SNOMED</Scheme><Value>195967001</Value><MapCode/></Code><GUID>g2</GUID><Problem><Significance>1</Significance></Problem></Event></ConsultationElement>
<ConsultationElement><Event><AssignedDate>01/01/2012</AssignedDate><Code><Term>Note A</Term><Scheme>READ</Scheme><Value/><MapCode/></Code><GUID/><Problem><Significance>1</Significance></Problem></Event></ConsultationElement>
<ConsultationElement><Event><AssignedDate>01/01/2013</AssignedDate><Code><Term>Note B</Term><Scheme>READ</Scheme><Value/><MapCode/></Code><GUID/><Problem><Significance>1</Significance></Problem></Event></ConsultationElement>
<ConsultationElement><Event><AssignedDate>01/01/2016</AssignedDate><Code><Term>Minor</Term><Scheme>READ</Scheme><Value/><MapCode>x</MapCode></Code><GUID/><Problem><Significance>2</Significance></Problem></Event></ConsultationElement>
<ConsultationElement><Event><AssignedDate>01/01/2017</AssignedDate><Problem><ProblemStatus>1</ProblemStatus></Problem></Event></ConsultationElement>
</ElementList></Consultation></ConsultationList>
</MedicalRecord>)";

TEST(MedicalRecord, MapsDemographicsProblemsMedicationsAndAllergies) {
    const Json document = *parse_compact_xml(record_xml);
    auto record = medical_record(document["MedicalRecord"]);
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_EQ((*record)["id"], "9434765919");
    // PhoneMobile and Email are not in the fixture and come out as empty strings, not as missing
    // keys. Sex is turned to lower case, from F to f.
    EXPECT_EQ(
        json::write((*record)["demographics"]),
        R"({"FirstName":"Ann","Surname":"Lee","DateOfBirth":"1990-03-05T00:00:00.000Z","PhoneMobile":"","Email":"","Sex":"f","Postcode":"AB1 2CD"})");
    const Json& problems = (*record)["problems"];
    // Six events give three problems. The two with code 195967001 collapse into the later one,
    // from 2015; the one with Significance 2 and the one without Significance are left out. Note A
    // and Note B both stay, since having no code does not make them duplicates. Sorted newest
    // first, the years run 2015, 2013, 2012.
    ASSERT_EQ(problems.size(), 3U);
    EXPECT_EQ(problems[0]["term"], "Asthma again");
    // The surviving entry has no ProblemStatus, so its status is null. The status 1 of the older
    // duplicate is not carried over.
    EXPECT_EQ(problems[0]["status"], nullptr);
    EXPECT_EQ(problems[1]["term"], "Note B");
    EXPECT_EQ(problems[2]["term"], "Note A");
    // An empty Value leaves the snomed key out altogether, instead of writing an empty string.
    EXPECT_FALSE(problems[2].contains("snomed"));
    EXPECT_EQ((*record)["medications"].size(), 2U);
    // Document order would put January first, and the issue with status P, dated 1 March, would
    // lead a newest-first list if it counted. February in front rules out both.
    EXPECT_EQ((*record)["medications"][0]["issueDate"], "2020-02-01T00:00:00.000Z");
    EXPECT_EQ(json::write((*record)["allergies"]),
              R"([{"term":"Penicillin","snomed":"91936005","date":"2002-02-02T00:00:00.000Z"}])");

    // Registration has no children here, and EventList and ConsultationList are absent. The failed
    // read is returned as the error of the whole call, so the caller gets no half-filled record.
    const Json without_events =
        *parse_compact_xml("<MedicalRecord><Registration/><IssueList/></MedicalRecord>");
    EXPECT_EQ(medical_record(without_events["MedicalRecord"]).error(),
              "Cannot read properties of undefined (reading '_text')");

    // A record without consultations has no problems; it is still a record.
    const Json without_consultations = *parse_compact_xml(
        "<MedicalRecord><Registration><NhsNumber>9434765919</NhsNumber></Registration><IssueList/>"
        "<EventList/><ConsultationList/></MedicalRecord>");
    auto bare = medical_record(without_consultations["MedicalRecord"]);
    ASSERT_TRUE(bare.has_value()) << bare.error();
    // Comparing with an empty array matters: a null or a missing key would fail here, so the page
    // can loop over both lists without a check.
    EXPECT_EQ((*bare)["problems"], Json::array());
    EXPECT_EQ((*bare)["allergies"], Json::array());
}

// An allergy's date is converted before its term and code are read: with an impossible date and a code
// without its scheme, the date is the fault reported.
TEST(MedicalRecord, AnAllergysDateIsItsFirstFault) {
    // Scheme is left out on purpose. Each record then holds two faults, and the error text shows
    // which one was met first.
    constexpr std::string_view code = "<Term>Penicillin</Term><Value>91936005</Value><MapCode/>";
    // An allergy can come from two places with different layouts: an Event of type 11 with its
    // Code, or an Allergy inside a consultation element with its Codes. Both have to convert the
    // date first.
    const std::string records[] = {
        "<EventList><Event><EventType>11</EventType><AssignedDate>31/02/2002</AssignedDate><Code>" +
            std::string(code) + "</Code></Event></EventList><ConsultationList/>",
        "<EventList/><ConsultationList><Consultation><ElementList><ConsultationElement><Allergy>"
        "<AssignedDate>31/02/2002</AssignedDate><Codes>" +
            std::string(code) +
            "</Codes></Allergy></ConsultationElement></ElementList></Consultation></ConsultationList>",
    };
    for (const auto& lists : records) {
        const Json document = *parse_compact_xml(
            "<MedicalRecord><Registration><NhsNumber>9434765919</NhsNumber></Registration><IssueList/>" +
            lists + "</MedicalRecord>");
        EXPECT_EQ(medical_record(document["MedicalRecord"]).error(), "Invalid time value") << lists;
    }
}

// No assertion measures time, so a quadratic search shows up only as a slow run. Comparing each of
// 20 000 entries with all earlier ones takes about 200 million comparisons.
TEST(MedicalRecord, ManyDistinctProblemsStayLinear) {
    // 20 000 problems with distinct codes, then a repeat of the first with a later date: each new entry
    // compared with every earlier one would take seconds here.
    std::string xml =
        "<MedicalRecord><Registration><NhsNumber>9434765919</NhsNumber></Registration><IssueList/>"
        "<EventList/><ConsultationList><Consultation><ElementList>";
    // The code is 100000 plus the index, so index 0 gives term T0 and code 100000, and no two
    // indexes share a code.
    const auto element = [](int code, std::string_view date) {
        return "<ConsultationElement><Event><AssignedDate>" + std::string(date) +
               "</AssignedDate><Code><Term>T" + std::to_string(code) +
               "</Term><Scheme>SNOMED</Scheme><Value>" + std::to_string(100000 + code) +
               "</Value><MapCode/></Code><GUID/><Problem><Significance>1</Significance></Problem></Event>"
               "</ConsultationElement>";
    };
    for (int code = 0; code < 20'000; ++code)
        xml += element(code, "01/01/2000");
    // Index 0 again, two years later: 20 001 elements go in and 20 000 problems come out.
    xml += element(0, "02/02/2002") + "</ElementList></Consultation></ConsultationList></MedicalRecord>";
    auto record = medical_record((*parse_compact_xml(xml))["MedicalRecord"]);
    ASSERT_TRUE(record.has_value()) << record.error();
    const Json& problems = (*record)["problems"];
    ASSERT_EQ(problems.size(), 20'000U);
    // The later date wins and, newest first, leads the list; the rest keep their order.
    EXPECT_EQ(problems[0]["snomed"], "100000");
    EXPECT_EQ(problems[0]["date"], "2002-02-02T00:00:00.000Z");
    EXPECT_EQ(problems[1]["snomed"], "100001");
    // All the other entries share one date, so this holds only if sorting leaves equal dates in
    // document order. Index 19 999 then still has code 100000 + 19 999 = 119999.
    EXPECT_EQ(problems[19'999]["snomed"], "119999");
}

TEST(PatientList, ListsPatientsWithAnNhsNumber) {
    const Json document = *parse_compact_xml(
        "<Patient><NhsNumber>1</NhsNumber><FirstNames>A</FirstNames><DateOfBirth>05/03/1990</DateOfBirth></"
        "Patient>");
    // The second entry is an empty object. Without an NhsNumber it is skipped silently, and does
    // not make the whole search fail.
    const Json patients = Json::array({document["Patient"], Json::object()});
    // A search hit has the same demographics keys as a full record, with empty strings for what
    // the reply leaves out, and an empty problems list.
    EXPECT_EQ(
        json::write(*patient_list(patients)),
        R"([{"id":"1","demographics":{"FirstName":"A","Surname":"","DateOfBirth":"1990-03-05T00:00:00.000Z","PhoneMobile":"","Email":"","Sex":"","Postcode":""},"problems":[]}])");
}

}  // namespace
}  // namespace zorvi::emis_itk
