#pragma once

// An outside program run by a test: started with its standard output and
// error in a file, waited for through a process descriptor (poll, no sleep),
// killed if still running when the object goes.
//
//   Subprocess ffmpeg({ "ffmpeg", "-i", "in.sdp", "-f", "null", "-" }, dir / "ffmpeg.log");
//   ASSERT_TRUE(ffmpeg.Wait(std::chrono::seconds(20)));
//   EXPECT_EQ(ffmpeg.ExitStatus(), 0);

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

class Subprocess
{
public:
	Subprocess(const std::vector<std::string>& args, const std::filesystem::path& output)
			: outputPath(output)
	{
		std::vector<std::string> words(args);
		std::vector<char*> argv;

		for (auto& word : words)
		{
			argv.push_back(word.data());
		}
		argv.push_back(nullptr);

		posix_spawn_file_actions_t actions;

		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
		posix_spawn_file_actions_addopen(
			&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

		// The test program may block or ignore signals; the tool gets them as usual.
		posix_spawnattr_t attributes;
		sigset_t none;
		sigset_t defaults;

		sigemptyset(&none);
		sigemptyset(&defaults);
		sigaddset(&defaults, SIGINT);
		sigaddset(&defaults, SIGTERM);
		sigaddset(&defaults, SIGPIPE);
		posix_spawnattr_init(&attributes);
		posix_spawnattr_setsigmask(&attributes, &none);
		posix_spawnattr_setsigdefault(&attributes, &defaults);
		posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

		if (posix_spawnp(&this->pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
		{
			this->pid = -1;
		}

		posix_spawn_file_actions_destroy(&actions);
		posix_spawnattr_destroy(&attributes);

		if (this->pid > 0)
		{
			this->pidFd = static_cast<int>(syscall(SYS_pidfd_open, this->pid, 0));
		}
	}
	~Subprocess()
	{
		if (this->pid > 0 && !this->status)
		{
			kill(this->pid, SIGKILL);
			this->Wait(std::chrono::seconds(5));
		}

		if (this->pidFd >= 0)
		{
			close(this->pidFd);
		}
	}
	Subprocess(const Subprocess&) = delete;
	Subprocess& operator=(const Subprocess&) = delete;

public:
	bool Started() const { return this->pid > 0 && this->pidFd >= 0; }

	// True once it has exited within the timeout.
	bool Wait(std::chrono::milliseconds timeout)
	{
		if (this->status)
		{
			return true;
		}

		struct pollfd watched
		{
			this->pidFd, POLLIN, 0
		};

		if (poll(&watched, 1, static_cast<int>(timeout.count())) != 1)
		{
			return false;
		}

		int raw { 0 };

		waitpid(this->pid, &raw, 0);
		this->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);

		return true;
	}

	int ExitStatus() const { return this->status.value_or(-1); }

	std::string Output() const
	{
		std::ifstream in(this->outputPath);
		std::stringstream text;

		text << in.rdbuf();

		return text.str();
	}

private:
	pid_t pid { -1 };
	int pidFd { -1 };
	std::optional<int> status;
	std::filesystem::path outputPath;
};
