#pragma once

// The processes a test process started, directly or through others (an
// editor's web view helper and its WebKit processes), read from /proc.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace tq::test
{

/** Every live process descended from this one (zombies left out). */
inline std::set<int> descendants()
{
    std::map<int, int> parentOf;
    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            const int pid = std::atoi (entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
            std::string line;
            std::getline (stat, line);
            const auto close = line.rfind (')'); // the command may hold spaces and parentheses
            if (close == std::string::npos)
                continue;
            std::istringstream rest (line.substr (close + 1));
            std::string state;
            int parent = 0;
            if (rest >> state >> parent && state != "Z")
                parentOf[pid] = parent;
        }
        closedir (dir);
    }

    std::set<int> result { (int) getpid() };
    for (bool grew = true; grew;)
    {
        grew = false;
        for (const auto& [pid, parent] : parentOf)
            if (result.count (parent) != 0 && result.insert (pid).second)
                grew = true;
    }
    result.erase ((int) getpid());
    return result;
}

/** A process's command name (/proc/PID/comm). */
inline std::string commandOf (int pid)
{
    std::ifstream comm ("/proc/" + std::to_string (pid) + "/comm");
    std::string name;
    std::getline (comm, name);
    return name;
}

/** The processes descended from this one with this command name. */
inline std::set<int> descendantsNamed (const std::string& command)
{
    std::set<int> named;
    for (int pid : descendants())
        if (commandOf (pid) == command)
            named.insert (pid);
    return named;
}

/** How many web view helpers (tq-webview) descend from this process. */
inline int helpersRunning() { return (int) descendantsNamed ("tq-webview").size(); }

/** How many WebKit page processes (their name cut to 15 characters) descend from this process. */
inline int pageProcessesRunning() { return (int) descendantsNamed ("WebKitWebProces").size(); }

/** Whether a process has a file mapped whose path holds this text (/proc/PID/maps). */
inline bool mapsFileContaining (int pid, const std::string& text)
{
    std::ifstream maps ("/proc/" + std::to_string (pid) + "/maps");
    for (std::string line; std::getline (maps, line);)
        if (line.find ('/') != std::string::npos && line.find (text, line.find ('/')) != std::string::npos)
            return true;
    return false;
}

/** One variable of a process's environment as it started (/proc/PID/environ), if set. */
inline std::optional<std::string> environmentOf (int pid, const std::string& name)
{
    std::ifstream environ ("/proc/" + std::to_string (pid) + "/environ");
    for (std::string entry; std::getline (environ, entry, '\0');)
        if (entry.compare (0, name.size() + 1, name + "=") == 0)
            return entry.substr (name.size() + 1);
    return std::nullopt;
}

} // namespace tq::test
