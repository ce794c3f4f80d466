#pragma once

// A headless Chromium with a few pages that play WebRTC peers, driven through
// chromium-webrtc-peer.py. The browser runs in a private network namespace
// with only the loopback interface up; a worker started with WorkerOptions()
// joins that namespace, so the two meet on 127.0.0.1 and nothing the browser
// tries on its own leaves the machine.
//
//   ChromiumPeer browser(2);
//   ASSERT_TRUE(browser.AwaitReady()) << browser.Output();
//   WorkerDriver worker(browser.WorkerOptions({ "--logLevel=warn" }));
//   auto answer = browser.Call(0, "connect", offerJson);

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/driver/WorkerDriver.hpp"

extern char** environ;

class ChromiumPeer
{
public:
	static constexpr const char* Browser { "/usr/bin/chromium" };
	static constexpr const char* BrowserDriver { "/usr/bin/chromedriver" };

	// What the harness needs besides the browser and its driver: selenium in
	// Debian's python and the namespace tools.
	static bool HelpersPresent()
	{
		return std::system("/usr/bin/python3 -c 'import selenium' > /dev/null 2>&1 && "
											 "command -v unshare > /dev/null && command -v nsenter > /dev/null && "
											 "test -x /sbin/ip") == 0;
	}

public:
	// `noise`: the fake camera shows random pixels (see the script).
	explicit ChromiumPeer(size_t pages, bool noise = false)
			: outputPath(
					std::filesystem::temp_directory_path() /
					("quorvel-chromium-" + std::to_string(::getpid()) + ".log"))
	{
		int input[2];
		int output[2];

		if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
		{
			return;
		}

		std::vector<std::string> words {
			"/usr/bin/unshare",
			"-n",
			"--",
			"/bin/sh",
			"-c",
			"/sbin/ip link set lo up && exec /usr/bin/python3 \"$0\" \"$@\"",
			QUORVEL_SOURCE_DIR "/tests/rtc/transports/chromium-webrtc-peer.py",
			std::to_string(pages),
		};

		if (noise)
		{
			words.emplace_back("noise");
		}

		std::vector<char*> argv;

		for (auto& word : words)
		{
			argv.push_back(word.data());
		}
		argv.push_back(nullptr);

		posix_spawn_file_actions_t actions;

		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
		posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
		posix_spawn_file_actions_addopen(
			&actions, STDERR_FILENO, this->outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

		// Its own process group, so that the browser's processes go with it
		// when it must be killed.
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
		posix_spawnattr_setpgroup(&attributes, 0);
		posix_spawnattr_setflags(
			&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

		if (posix_spawn(&this->pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
		{
			this->pid = -1;
		}

		posix_spawn_file_actions_destroy(&actions);
		posix_spawnattr_destroy(&attributes);
		close(input[0]);
		close(output[1]);
		this->toPeerFd = input[1];
		this->fromPeerFd = output[0];

		if (this->pid > 0)
		{
			this->pidFd = static_cast<int>(syscall(SYS_pidfd_open, this->pid, 0));
		}
	}
	~ChromiumPeer()
	{
		// The end of its input quits the browser.
		if (this->toPeerFd >= 0)
		{
			close(this->toPeerFd);
		}

		if (this->pid > 0 && !AwaitExit(std::chrono::seconds(10)))
		{
			kill(-this->pid, SIGKILL);
			AwaitExit(std::chrono::seconds(5));
		}

		if (this->fromPeerFd >= 0)
		{
			close(this->fromPeerFd);
		}

		if (this->pidFd >= 0)
		{
			close(this->pidFd);
		}

		std::filesystem::remove(this->outputPath);
	}
	ChromiumPeer(const ChromiumPeer&) = delete;
	ChromiumPeer& operator=(const ChromiumPeer&) = delete;

public:
	// True once the browser has loaded every page.
	bool AwaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(60))
	{
		return this->pidFd >= 0 && ReadLine(timeout) == "ready";
	}

	// Runs FUNCTION(argument) in a page, `argument` being JSON text, and
	// returns its result; empty when it failed (the failure is in LastError()).
	std::string Call(
		size_t page, const std::string& function, const std::string& argument,
		std::chrono::milliseconds timeout = std::chrono::seconds(40))
	{
		const std::string line = std::to_string(page) + " " + function + " " + argument + "\n";

		// A driver that died must fail the test, not kill it.
		struct sigaction ignore
		{
		};
		struct sigaction previous
		{
		};

		ignore.sa_handler = SIG_IGN;
		sigaction(SIGPIPE, &ignore, &previous);

		const ssize_t written = write(this->toPeerFd, line.data(), line.size());

		sigaction(SIGPIPE, &previous, nullptr);

		if (written != static_cast<ssize_t>(line.size()))
		{
			this->lastError = "cannot write to the browser's driver";

			return "";
		}

		const std::string reply = ReadLine(timeout);

		if (reply.rfind("ok ", 0) == 0)
		{
			return reply.substr(3u);
		}

		this->lastError = reply.empty() ? "no answer from the browser's driver" : reply;

		return "";
	}

	const std::string& LastError() const { return this->lastError; }

	// What the driver script, the browser driver and the browser wrote.
	std::string Output() const
	{
		std::ifstream in(this->outputPath);
		std::stringstream text;

		text << in.rdbuf();

		return text.str();
	}

	// A worker started with these options lives in the browser's namespace.
	WorkerDriver::Options WorkerOptions(const std::vector<std::string>& args) const
	{
		WorkerDriver::Options options;

		options.executable = "/usr/bin/nsenter";
		options.args = { "--net=/proc/" + std::to_string(this->pid) + "/ns/net", "--",
										 QUORVEL_WORKER_PATH };
		options.args.insert(options.args.end(), args.begin(), args.end());

		return options;
	}

private:
	std::string ReadLine(std::chrono::milliseconds timeout)
	{
		const auto deadline = std::chrono::steady_clock::now() + timeout;

		while (this->buffer.find('\n') == std::string::npos)
		{
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				deadline - std::chrono::steady_clock::now());
			struct pollfd watched
			{
				this->fromPeerFd, POLLIN, 0
			};

			if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) != 1)
			{
				return "";
			}

			char chunk[4096];
			const ssize_t n = read(this->fromPeerFd, chunk, sizeof(chunk));

			if (n <= 0)
			{
				return "";
			}

			this->buffer.append(chunk, static_cast<size_t>(n));
		}

		const size_t end = this->buffer.find('\n');
		std::string line = this->buffer.substr(0u, end);

		this->buffer.erase(0u, end + 1u);

		return line;
	}

	bool AwaitExit(std::chrono::milliseconds timeout)
	{
		struct pollfd watched
		{
			this->pidFd, POLLIN, 0
		};

		if (this->pidFd < 0 || poll(&watched, 1, static_cast<int>(timeout.count())) != 1)
		{
			return false;
		}

		int status { 0 };

		waitpid(this->pid, &status, 0);

		return true;
	}

private:
	pid_t pid { -1 };
	int pidFd { -1 };
	int toPeerFd { -1 };
	int fromPeerFd { -1 };
	std::string buffer;
	std::string lastError;
	std::filesystem::path outputPath;
};
