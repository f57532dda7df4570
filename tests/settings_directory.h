#ifndef NAPGLOW_TESTS_SETTINGS_DIRECTORY_H
#define NAPGLOW_TESTS_SETTINGS_DIRECTORY_H

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include "fixture_folder.h"

/* The reader's unit tables: each row in a settings folder of its own. */

/* The name of a table's test: its case's name. */
template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

template <typename Case> class InSettingsDirectory : public ::testing::TestWithParam<Case>
{
  protected:
    void SetUp() override
    {
        /* In the build tree, not /tmp: a directory on a disk file system can
         * report an enormous size at its end, which is the case worth testing. */
        dir = makeFixtureFolder(".", "napglow-reader");
        ASSERT_NE(dir, "");
        path = dir + "/ezx_system.cfg";
    }
    void TearDown() override
    {
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
    /*
     * The settings file with content, then a hole of holeBytes. Its times are
     * set far back, so that any later change shows in them.
     */
    void writeSettings(const std::string &content, off_t holeBytes = 0)
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
        ASSERT_EQ(std::fclose(f), 0);
        if (holeBytes != 0) {
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(content.size()) + holeBytes), 0);
        }
        const struct timeval longAgo[2] = {{946684800, 0}, {946684800, 0}};
        ASSERT_EQ(utimes(path.c_str(), longAgo), 0);
    }
    std::string dir;
    std::string path;
};

#endif
