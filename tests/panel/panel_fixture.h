// Fixture of the panel unit tests: a display of the chosen geometry on the linked-in
// driver simulator, with a private trace file.
#pragma once

#include "panel/lcd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

struct PanelTest : testing::Test {
    std::string dir;
    std::string trace_path;

    void SetUp() override { start(16, 4); }
    void TearDown() override
    {
        lcd_exit();
        lcd = lcd_state{};
        lcd_currentscreen = nullptr;
        unlink(trace_path.c_str());
        rmdir(dir.c_str());
        unsetenv("LCDSIM_FAIL");
        unsetenv("LCDSIM_CAPS");
    }

    // (Re)starts the device layer on a display of width x height.
    void start(int width, int height)
    {
        if (dir.empty()) {
            char tmpl[] = "/tmp/panel-unit-XXXXXX";
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            dir = tmpl;
            trace_path = dir + "/trace";
            setenv("LCDSIM_TRACE", trace_path.c_str(), 1);
        }
        lcd_exit();
        lcd = lcd_state{};
        setenv("LCDSIM_WIDTH", std::to_string(width).c_str(), 1);
        setenv("LCDSIM_HEIGHT", std::to_string(height).c_str(), 1);
        ASSERT_EQ(lcd_init(), 1);
        clear_trace();
    }

    void clear_trace() { unlink(trace_path.c_str()); }

    // The requests sent since the last clear_trace, without the open/close lines.
    std::vector<std::string> requests()
    {
        std::vector<std::string> out;
        std::ifstream f(trace_path);
        for (std::string line; std::getline(f, line);)
            if (line != "open" && line != "close")
                out.push_back(line);
        return out;
    }

    static std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (int i = 0; i < lcd.height; i++)
            out.push_back(lcd.rows[i]);
        return out;
    }

    static std::vector<int> modes()
    {
        return std::vector<int>(lcd.selrows, lcd.selrows + lcd.height);
    }
};

// Special glyphs as UTF-8.
inline std::string glyph(int n)
{
    std::string s = "\xEE\x80";
    s += static_cast<char>(0x80 + n);
    return s;
}
