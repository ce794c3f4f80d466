#pragma once

// An aiortc peer (tests/rtc/transports/aiortc-webrtc-session.py) run by a test
// against a WebRTC transport of a worker process: started with the
// transport's ICE and DTLS parameters, read line by line with a timeout,
// killed if still running when the object goes.
//
//   AiortcPeer peer("receive", dump, { "33333333", "100", "25" });
//   const auto answer = AiortcPeer::Answer::Parse(peer.ReadLine());
//   ... connect the transport with answer->fingerprint ...
//   EXPECT_EQ(peer.ReadLine(), "aiortc: connected");

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "FBS/webRtcTransport_generated.h"

extern char** environ;

class AiortcPeer
{
public:
	// What aiortc answered.
	struct Answer
	{
		std::string fingerprint;
		// Its DTLS role as a=setup says it.
		std::string setup;
		// The SSRC of the audio it sends; 0 when it sends none.
		uint32_t ssrc { 0u };

		static std::optional<Answer> Parse(const std::string& line)
		{
			std::istringstream words(line);
			std::string word;
			Answer answer;

			words >> word >> answer.fingerprint >> answer.setup >> answer.ssrc;

			if (word != "answer" || answer.fingerprint.empty())
			{
				return std::nullopt;
			}

			return answer;
		}
	};

	// True when Debian's python3-aiortc can be loaded (only /usr/bin/python3
	// loads Debian's modules).
	static bool Available()
	{
		return std::system("/usr/bin/python3 -c 'import aiortc' > /dev/null 2>&1") == 0;
	}

	static std::string Sha256Of(const FBS::WebRtcTransport::DumpResponse* dump)
	{
		for (const auto* fingerprint : *dump->dtlsParameters()->fingerprints())
		{
			if (fingerprint->algorithm() == FBS::WebRtcTransport::FingerprintAlgorithm::SHA_256)
			{
				return fingerprint->value()->str();
			}
		}

		return "";
	}

	// Talks to the first candidate of the transport.
	AiortcPeer(
		const std::string& mode, const FBS::WebRtcTransport::DumpResponse* dump,
		const std::vector<std::string>& args)
	{
		std::vector<std::string> words { "/usr/bin/python3",
																		 QUORVEL_SOURCE_DIR
																		 "/tests/rtc/transports/aiortc-webrtc-session.py",
																		 mode,
																		 std::to_string(dump->iceCandidates()->Get(0)->port()),
																		 dump->iceParameters()->usernameFragment()->str(),
																		 dump->iceParameters()->password()->str(),
																		 Sha256Of(dump) };

		words.insert(words.end(), args.begin(), args.end());
		Spawn(words);
	}
	~AiortcPeer()
	{
		if (this->pid > 0)
		{
			kill(this->pid, SIGKILL);
			waitpid(this->pid, nullptr, 0);
		}

		if (this->fd >= 0)
		{
			close(this->fd);
		}
	}
	AiortcPeer(const AiortcPeer&) = delete;
	AiortcPeer& operator=(const AiortcPeer&) = delete;

public:
	bool Started() const { return this->pid > 0; }

	// The next line the peer prints, without its end; empty when none comes in
	// time or the peer ended.
	std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(15))
	{
		const auto deadline = std::chrono::steady_clock::now() + timeout;

		while (this->buffer.find('\n') == std::string::npos)
		{
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				deadline - std::chrono::steady_clock::now());
			struct pollfd watched
			{
				this->fd, POLLIN, 0
			};

			if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) != 1)
			{
				return "";
			}

			char chunk[1024];
			const ssize_t n = read(this->fd, chunk, sizeof(chunk));

			if (n <= 0)
			{
				return "";
			}

			this->buffer.append(chunk, static_cast<size_t>(n));
		}

		const size_t end = this->buffer.find('\n');
		std::string line = this->buffer.substr(0, end);

		this->buffer.erase(0, end + 1);

		return line;
	}

	// The exit status once it exited in time, or -1.
	int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(15))
	{
		const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, this->pid, 0));
		struct pollfd watched
		{
			pidFd, POLLIN, 0
		};
		const bool exited = pidFd >= 0 && poll(&watched, 1, static_cast<int>(timeout.count())) == 1;

		if (pidFd >= 0)
		{
			close(pidFd);
		}

		int raw { 0 };

		if (!exited || waitpid(this->pid, &raw, 0) != this->pid)
		{
			return -1;
		}

		this->pid = -1;

		return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
	}

private:
	void Spawn(std::vector<std::string>& words)
	{
		std::vector<char*> argv;

		for (auto& word : words)
		{
			argv.push_back(word.data());
		}
		argv.push_back(nullptr);

		int fds[2];

		if (pipe(fds) != 0)
		{
			return;
		}

		posix_spawn_file_actions_t actions;

		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
		posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
		posix_spawn_file_actions_addclose(&actions, fds[0]);
		posix_spawn_file_actions_addclose(&actions, fds[1]);

		if (posix_spawn(&this->pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
		{
			this->pid = -1;
		}

		posix_spawn_file_actions_destroy(&actions);
		close(fds[1]);
		this->fd = fds[0];
	}

	pid_t pid { -1 };
	int fd { -1 };
	std::string buffer;
};
