// A fresh folder under the system's temporary folder for one test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "base/uuid.h"
#include "os/file_system.h"
#include "os/known_folders.h"

namespace zorvi::os {

class ScratchFolder {
  public:
    ScratchFolder() : path_(temp_folder().value() / ("zorvi-os-test-" + uuid_v4())) {
        EXPECT_TRUE(create_folders(path_).has_value());
    }
    ~ScratchFolder() { (void)remove_tree(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace zorvi::os
