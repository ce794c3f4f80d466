#define QV_CLASS "quorvel-worker"

#include "worker/QuorvelWorker.hpp"

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/stat.h>

#include "channel/ChannelSocket.hpp"
#include "rtc/transports/DtlsTransport.hpp"
#include "rtc/transports/SrtpSession.hpp"
#include "worker/DepLibSRTP.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/DepLibWebRTC.hpp"
#include "worker/DepOpenSSL.hpp"
#include "worker/DepUsrSCTP.hpp"
#include "worker/Logger.hpp"
#include "worker/Settings.hpp"
#include "worker/Worker.hpp"
#include "worker/utils/Crypto.hpp"

static_assert(std::endian::native == std::endian::little, "the worker runs on little-endian CPUs");
static_assert(sizeof(void*) == 8, "the worker runs on 64-bit CPUs");

namespace
{
	constexpr int SettingsErrorExitStatus { 42 };

	// Process-wide and harmless to repeat when several workers start.
	const struct
	{
		const char* name;
		int number;
	} IgnoredSignals[] = { { "PIPE", SIGPIPE },
												 { "HUP", SIGHUP },
												 { "ALRM", SIGALRM },
												 { "USR1", SIGUSR1 },
												 { "USR2", SIGUSR2 } };

	void ignoreSignals()
	{
		struct sigaction action
		{
		};

		action.sa_handler = SIG_IGN;
		action.sa_flags = 0;
		sigfillset(&action.sa_mask);

		for (const auto& signal : IgnoredSignals)
		{
			if (sigaction(signal.number, &action, nullptr) != 0)
			{
				// Kept before the report: its write to the channel may change errno.
				const int err = errno;

				ThrowError("sigaction() failed for signal %s: %s", signal.name, std::strerror(err));
			}
		}
	}

	// The libraries that start-up has set up so far: a failing later step tears
	// down exactly these.
	struct Libraries
	{
		bool libSrtp { false };
		bool usrSctp { false };
		bool libWebRtc { false };
		bool crypto { false };
		bool dtls { false };
	};

	void setUpLibraries(Libraries& done)
	{
		DepOpenSSL::ClassInit();
		DepLibSRTP::ClassInit();
		done.libSrtp = true;
		DepUsrSCTP::ClassInit();
		done.usrSctp = true;
		DepLibWebRTC::ClassInit();
		done.libWebRtc = true;
		Utils::Crypto::ClassInit();
		done.crypto = true;
		// Certificate, private key, DTLS context and fingerprints of this thread.
		RTC::DtlsTransport::ClassInit();
		done.dtls = true;
		// The libsrtp event handler; nothing undoes it.
		RTC::SrtpSession::ClassInit();
	}

	// OpenSSL is never torn down: another worker of the process may use it.
	void tearDownLibraries(const Libraries& done)
	{
		if (done.libSrtp)
		{
			DepLibSRTP::ClassDestroy();
		}

		if (done.crypto)
		{
			Utils::Crypto::ClassDestroy();
		}

		if (done.libWebRtc)
		{
			DepLibWebRTC::ClassDestroy();
		}

		if (done.dtls)
		{
			RTC::DtlsTransport::ClassDestroy();
		}

		if (done.usrSctp)
		{
			DepUsrSCTP::ClassDestroy();
		}
	}

	// A missing channel descriptor must be refused before the loop exists: the
	// loop's own descriptors would take its number and be read as the channel.
	// One that libuv cannot poll (a regular file, /dev/null) would make it abort
	// inside the loop with no word of why.
	void checkDescriptor(int fd)
	{
		struct stat info
		{
		};

		if (fstat(fd, &info) == -1)
		{
			ThrowErrorStd("channel descriptor %d is not open: %s", fd, std::strerror(errno));
		}

		if (!S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode))
		{
			ThrowErrorStd("channel descriptor %d is neither a pipe nor a socket", fd);
		}
	}

	std::unique_ptr<Channel::ChannelSocket> createChannel(
		int consumerChannelFd, int producerChannelFd, ChannelReadCallback channelReadFn,
		void* channelReadCtx, ChannelWriteCallback channelWriteFn, void* channelWriteCtx)
	{
		if (channelReadFn)
		{
			return std::make_unique<Channel::ChannelSocket>(
				channelReadFn, channelReadCtx, channelWriteFn, channelWriteCtx);
		}

		return std::make_unique<Channel::ChannelSocket>(consumerChannelFd, producerChannelFd);
	}

	// Closes the channel, lets its handles finish closing and frees the loop.
	void closeChannelAndLoop(std::unique_ptr<Channel::ChannelSocket>& channel)
	{
		channel->Close();
		DepLibUV::RunLoop();
		DepLibUV::ClassDestroy();
		channel.reset();
	}
} // namespace

extern "C" int quorvel_worker_run(
	int argc, char* argv[], const char* version, int consumerChannelFd, int producerChannelFd,
	ChannelReadCallback channelReadFn, void* channelReadCtx, ChannelWriteCallback channelWriteFn,
	void* channelWriteCtx)
{
	if (!channelReadFn)
	{
		checkDescriptor(consumerChannelFd);
		checkDescriptor(producerChannelFd);
	}

	DepLibUV::ClassInit();

	std::unique_ptr<Channel::ChannelSocket> channel;

	try
	{
		channel = createChannel(
			consumerChannelFd, producerChannelFd, channelReadFn, channelReadCtx, channelWriteFn,
			channelWriteCtx);
	}
	catch (...)
	{
		DepLibUV::ClassDestroy();

		throw;
	}

	Logger::ClassInit(channel.get());

	try
	{
		Settings::SetConfiguration(argc, argv);
	}
	catch (const QuorvelError& error)
	{
		LogErrorStd("settings error: %s", error.what());

		closeChannelAndLoop(channel);

		return SettingsErrorExitStatus;
	}

	LogDebugTag(info, "starting quorvel-worker process [version:%s]", version);
	LogDebugTag(info, "little-endian CPU detected");
	LogDebugTag(info, "64 bits architecture detected");

	Settings::PrintConfiguration();
	DepLibUV::PrintVersion();

	Libraries libraries;
	std::optional<Worker> worker;

	try
	{
		setUpLibraries(libraries);
		ignoreSignals();

		// Runs the loop until the worker has closed.
		worker.emplace(channel.get());
	}
	catch (...)
	{
		tearDownLibraries(libraries);
		closeChannelAndLoop(channel);

		throw;
	}

	tearDownLibraries(libraries);
	DepLibUV::ClassDestroy();
	worker.reset();
	channel.reset();

	return 0;
}
