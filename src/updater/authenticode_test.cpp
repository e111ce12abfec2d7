#include "updater/authenticode.h"

#include <gtest/gtest.h>

namespace zorvi::updater {
namespace {

TEST(PowerShellQuote, DoublesEveryQuoteThatEndsALiteral) {
    EXPECT_EQ(powershell_quote("C:\\Users\\O'Brien\\a.exe"), "'C:\\Users\\O''Brien\\a.exe'");
    EXPECT_EQ(powershell_quote("O\u2019Brien \u2018x\u201B"),
              "'O\u2019\u2019Brien \u2018\u2018x\u201B\u201B'");
    EXPECT_EQ(powershell_quote("$x `y [z] \u201Cq\u201D"), "'$x `y [z] \u201Cq\u201D'");
}

TEST(AuthenticodeCommand, NamesTheFileLiterally) {
    EXPECT_EQ(authenticode_command("/tmp/it's/Zorvi.exe"),
              "$ErrorActionPreference = 'Stop'; $sig = Get-AuthenticodeSignature -LiteralPath "
              "'/tmp/it''s/Zorvi.exe'; "
              "[string]$sig.Status; if ($sig.SignerCertificate) { "
              "$sig.SignerCertificate.SubjectName.Decode('UseNewLines, DoNotUseQuotes') }");
}

TEST(AuthenticodeReport, PassesOnlyAValidSignatureOfThePublisher) {
    struct Case {
        std::int64_t exit;
        std::string_view report;
        std::string_view publisher;
        std::optional<std::string_view> failure;
    };
    const Case cases[] = {
        {0, "Valid\r\nCN=Zorvi\r\nO=Zorvi\r\n", "Zorvi", std::nullopt},
        {0, "Valid\nCN=Other\n", "Zorvi", "Valid"},
        {0, "Valid\nCN=zorvi\n", "Zorvi", "Valid"},
        {0, "NotSigned\n", "Zorvi", "NotSigned"},
        {1, "", "Zorvi", "no report"},
        {-1, "Valid\nCN=Zorvi\n", "Zorvi", "Valid"},
        {0, "Valid\nCN=\n", "", "Valid"},
    };
    for (const Case& c : cases) {
        auto result = judge_authenticode_report("C:\\a.exe", c.exit, c.report, c.publisher);
        if (!c.failure) {
            EXPECT_TRUE(result) << c.report;
            continue;
        }
        ASSERT_FALSE(result) << c.report;
        EXPECT_EQ(result.error(), "Authenticode verification failed for C:\\a.exe (exit " +
                                      std::to_string(c.exit) + "): " + std::string(*c.failure));
    }
}

TEST(AuthenticodeCheck, RefusesWhereItCannotRun) {
    PowerShellSignatureCheck check({{"PSModulePath", "x"}}, "Zorvi");
    auto result = check.verify("/bin/sh");
    EXPECT_FALSE(result);
}

}  // namespace
}  // namespace zorvi::updater
