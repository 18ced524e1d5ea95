#pragma once

#include <cstdio>
#include <dirent.h>
#include <functional>
#include <limits.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tq::test
{

/** Every entry under a folder, links not followed, by its path inside the
    folder: a link's text, a file's mode and content, or "folder". Two equal
    snapshots mean nothing was replaced, retargeted, created or left behind. */
inline std::map<std::string, std::string> snapshotOf (const std::string& folder, const std::string& inside = {})
{
    std::map<std::string, std::string> entries;
    DIR* dir = ::opendir ((folder + "/" + inside).c_str());
    if (dir == nullptr)
        return entries;

    while (const auto* entry = ::readdir (dir))
    {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;

        const auto relative = inside.empty() ? name : inside + "/" + name;
        const auto path = folder + "/" + relative;
        struct stat info {};
        if (::lstat (path.c_str(), &info) != 0)
            continue;

        if (S_ISLNK (info.st_mode))
        {
            char text[PATH_MAX] = {};
            const auto length = ::readlink (path.c_str(), text, sizeof (text) - 1);
            entries[relative] = "link to " + std::string (text, length > 0 ? (size_t) length : 0);
        }
        else if (S_ISDIR (info.st_mode))
        {
            entries[relative] = "folder";
            for (auto& inner : snapshotOf (folder, relative))
                entries.insert (std::move (inner));
        }
        else if (S_ISREG (info.st_mode))
        {
            std::string content;
            if (auto* file = std::fopen (path.c_str(), "rb"))
            {
                char buffer[4096];
                for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), file)) > 0;)
                    content.append (buffer, n);
                std::fclose (file);
            }
            // Long content by its size and hash, so that a failure stays readable.
            if (content.size() > 100)
                content = std::to_string (content.size()) + " bytes hashed to " + std::to_string (std::hash<std::string>() (content));
            entries[relative] = "file, mode " + std::to_string (info.st_mode & 07777) + ": " + content;
        }
        else
        {
            entries[relative] = "other, mode " + std::to_string (info.st_mode);
        }
    }

    ::closedir (dir);
    return entries;
}

} // namespace tq::test
