// A C stream that closes itself. For writes whose success matters, close
// with std::fclose(p.release()) and look at the result.
#pragma once

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;
