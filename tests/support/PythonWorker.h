// The reference scripts of a test program run in one Python interpreter (python_worker.py),
// started at the first request and kept until the program ends, so that numpy, scipy and GDAL are
// imported once for all of its comparisons rather than once per comparison.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wordexp.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace KXTestSupport
{

class CPythonWorker
{
public:
    static CPythonWorker& Instance()
    {
        static CPythonWorker worker;
        return worker;
    }

    // Runs `script` with `args` as its argument list, as `/usr/bin/python3 script args...` would;
    // its exit status (-1 when the worker cannot run it), with what it printed on its standard
    // output in `output` and on its standard error in `errors`.
    int Run(const std::string& script, const std::vector<std::string>& args, std::string& output,
            std::string& errors)
    {
        std::lock_guard<std::mutex> lock(mutex);
        output.clear();
        errors.clear();
        if (!Started() && !Start())
            return -1;
        std::string request = "[" + Quote(script);
        for (const std::string& a : args)
            request += "," + Quote(a);
        request += "]\n";
        if (std::fputs(request.c_str(), toWorker) == EOF || std::fflush(toWorker) != 0)
            return Fail();
        std::string reply;
        for (int c; (c = std::fgetc(fromWorker)) != EOF && c != '\n';)
            reply.push_back(char(c));
        if (reply.empty())
            return Fail();
        return Parse(reply, output, errors);
    }

    ~CPythonWorker()
    {
        if (toWorker)
            std::fclose(toWorker);
        if (fromWorker)
            std::fclose(fromWorker);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }

private:
    CPythonWorker() = default;

    bool Started() const { return pid > 0; }

    bool Start()
    {
        // Both pipes close on exec: the worker's own ends are duplicated onto its standard
        // streams, and no other child the tests start holds them.
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return false;
        if (pipe2(out, O_CLOEXEC) != 0)
        {
            close(in[0]);
            close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string script = std::string(KX_SOURCE_DIR) + "/tests/support/python_worker.py";
        char python[] = "/usr/bin/python3";
        std::vector<char*> argv = {python, const_cast<char*>(script.c_str()), nullptr};
        const int rc = posix_spawn(&pid, python, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (rc != 0)
        {
            pid = -1;
            close(in[1]);
            close(out[0]);
            return false;
        }
        toWorker = fdopen(in[1], "w");
        fromWorker = fdopen(out[0], "r");
        // A worker that died must fail the request, not end the test program.
        signal(SIGPIPE, SIG_IGN);
        return toWorker && fromWorker;
    }

    // The worker went away: the request fails, and the next one starts a new worker.
    int Fail()
    {
        if (toWorker)
            std::fclose(toWorker);
        if (fromWorker)
            std::fclose(fromWorker);
        toWorker = fromWorker = nullptr;
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
        return -1;
    }

    static std::string Quote(const std::string& text)
    {
        std::string quoted = "\"";
        for (const unsigned char c : text)
        {
            if (c == '"' || c == '\\')
                quoted += '\\', quoted += char(c);
            else if (c < 0x20)
            {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                quoted += escape;
            }
            else
                quoted += char(c);
        }
        return quoted + "\"";
    }

    // The reply {"status": N, "stdout": "...", "stderr": "..."} (json.dumps: ASCII, escaped).
    static int Parse(const std::string& reply, std::string& output, std::string& errors)
    {
        const size_t status = reply.find("\"status\": ");
        if (status == std::string::npos || !Text(reply, "\"stdout\": \"", output) ||
            !Text(reply, "\"stderr\": \"", errors))
            return -1;
        return std::atoi(reply.c_str() + status + 10);
    }

    // The JSON string that follows `key` in `reply`, unescaped, in `text`.
    static bool Text(const std::string& reply, const std::string& key, std::string& text)
    {
        const size_t at = reply.find(key);
        if (at == std::string::npos)
            return false;
        for (size_t i = at + key.size(); i < reply.size() && reply[i] != '"'; ++i)
        {
            if (reply[i] != '\\' || i + 1 >= reply.size())
            {
                text += reply[i];
                continue;
            }
            const char e = reply[++i];
            if (e == 'n')
                text += '\n';
            else if (e == 't')
                text += '\t';
            else if (e == 'r')
                text += '\r';
            else if (e == 'u' && i + 4 < reply.size())
            {
                const unsigned cp = unsigned(std::stoul(reply.substr(i + 1, 4), nullptr, 16));
                i += 4;
                if (cp < 0x80)
                    text += char(cp);
                else if (cp < 0x800)
                    text += char(0xC0 | (cp >> 6)), text += char(0x80 | (cp & 0x3F));
                else
                    text += char(0xE0 | (cp >> 12)), text += char(0x80 | ((cp >> 6) & 0x3F)),
                        text += char(0x80 | (cp & 0x3F));
            }
            else
                text += e;
        }
        return true;
    }

    std::mutex mutex;
    pid_t pid = -1;
    FILE* toWorker = nullptr;
    FILE* fromWorker = nullptr;
};

// Runs a reference script in the test program's Python worker: its exit status, with what it
// printed on both streams in `output` (its errors after the rest).
inline int RunPythonScript(const std::string& script, const std::vector<std::string>& args,
                           std::string& output)
{
    std::string errors;
    const int status = CPythonWorker::Instance().Run(script, args, output, errors);
    output += errors;
    return status;
}

// Runs a reference script in the test program's Python worker with a command line's arguments
// (words quoted as the shell takes them, no substitution): what it printed on its standard output,
// its errors passed on to the test's own, as a shell's $(python3 script args) gives it. `status`
// receives its exit status (-1 when it did not run).
inline std::string PythonScriptOutput(const std::string& script, const std::string& commandLine,
                                      int* status = nullptr)
{
    std::vector<std::string> args;
    wordexp_t words;
    int rc = -1;
    if (wordexp(commandLine.c_str(), &words, WRDE_NOCMD | WRDE_UNDEF) == 0)
    {
        args.assign(words.we_wordv, words.we_wordv + words.we_wordc);
        wordfree(&words);
        std::string output, errors;
        rc = CPythonWorker::Instance().Run(script, args, output, errors);
        std::fputs(errors.c_str(), stderr);
        if (status)
            *status = rc;
        return output;
    }
    if (status)
        *status = rc;
    return std::string();
}

} // namespace KXTestSupport
