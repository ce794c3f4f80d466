// A soak of the worker process: the end-to-end set-up of
// PlainTransportRelayBench (a comedia plain transport with one Opus producer,
// N simple consumers each on its own plain transport, N receiving sockets on
// 127.0.0.1) with a paced sender at a steady rate for a long time. Every 10 s
// it prints the worker's resident memory (/proc/<pid>/status), its CPU share
// over the interval (from "worker.getResourceUsage", which also shows that
// the channel still answers) and the packet rates in and out. It fails when
// the resident memory after the first minute grows beyond the tolerance, or
// when the worker does not close with status 0.
//
//   build/bench/bench/PlainTransportSoak --duration=600 --rate=50000 --consumers=1
//
// Not a CI program: a full run takes the duration it is given.

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"
#include "tests/rtc/transports/PlainRelay.hpp"

namespace
{
	using namespace PlainTest;
	using SteadyClock = std::chrono::steady_clock;

	constexpr size_t PayloadLength { 1000u };
	constexpr int SocketBufferBytes { 8 * 1024 * 1024 };
	constexpr std::chrono::seconds SampleInterval { 10 };
	constexpr std::chrono::seconds WarmUp { 60 };
	// Packets handed to the kernel in one sendmmsg() or taken in one recvmmsg().
	constexpr size_t Batch { 64u };

	struct Arguments
	{
		std::chrono::seconds duration { 600 };
		uint64_t rate { 50000u };
		size_t consumers { 1u };
		uint64_t toleranceKiB { 2048u };
	};

	bool ParseArgument(const char* arg, const char* name, uint64_t& value)
	{
		const size_t length = std::strlen(name);

		if (std::strncmp(arg, name, length) != 0 || arg[length] != '=')
		{
			return false;
		}

		value = std::strtoull(arg + length + 1, nullptr, 10);

		return true;
	}

	bool ParseArguments(int argc, char* argv[], Arguments& arguments)
	{
		for (int i { 1 }; i < argc; ++i)
		{
			uint64_t value { 0u };

			if (ParseArgument(argv[i], "--duration", value))
			{
				arguments.duration = std::chrono::seconds(value);
			}
			else if (ParseArgument(argv[i], "--rate", value))
			{
				arguments.rate = value;
			}
			else if (ParseArgument(argv[i], "--consumers", value))
			{
				arguments.consumers = value;
			}
			else if (ParseArgument(argv[i], "--tolerance-kib", value))
			{
				arguments.toleranceKiB = value;
			}
			else
			{
				std::fprintf(
					stderr,
					"usage: %s [--duration=SECONDS] [--rate=PACKETS_PER_S] [--consumers=N] "
					"[--tolerance-kib=KIB]\n",
					argv[0]);

				return false;
			}
		}

		return arguments.rate > 0u && arguments.consumers > 0u;
	}

	void SetBuffers(int fd)
	{
		setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &SocketBufferBytes, sizeof(SocketBufferBytes));
		setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &SocketBufferBytes, sizeof(SocketBufferBytes));
	}

	// VmRSS of the process in KiB, 0 when it cannot be read.
	uint64_t ResidentKiB(pid_t pid)
	{
		std::ifstream status("/proc/" + std::to_string(pid) + "/status");
		std::string line;

		while (std::getline(status, line))
		{
			if (line.rfind("VmRSS:", 0) == 0)
			{
				return std::strtoull(line.c_str() + 6, nullptr, 10);
			}
		}

		return 0u;
	}

	// User plus system CPU time of the worker in ms, as it reports it.
	std::optional<uint64_t> WorkerCpuMs(WorkerDriver& worker)
	{
		const auto response = worker.Request(FBS::Request::Method::WORKER_GET_RESOURCE_USAGE, "");

		if (!response || !response->Accepted())
		{
			return std::nullopt;
		}

		const auto* usage = response->Body<FBS::Worker::ResourceUsageResponse>();

		return usage->ruUtime() + usage->ruStime();
	}

	// Sends `rate` packets per second to the port until stopped, in batches
	// paced by the steady clock; a late tick catches up with a larger batch.
	class Sender
	{
	public:
		Sender(uint64_t packetsPerSecond, uint16_t port) : rate(packetsPerSecond)
		{
			SetBuffers(this->socket.fd);

			this->destination.sin_family = AF_INET;
			this->destination.sin_port = htons(port);
			this->destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

			for (size_t i { 0u }; i < Batch; ++i)
			{
				this->packets.push_back(RtpPacket(100u, 0u, 0u, RelaySenderSsrc, PayloadLength));
			}
		}

		void Run(const std::atomic<bool>& stop)
		{
			const auto start = SteadyClock::now();
			auto tick = start;

			while (!stop.load(std::memory_order_relaxed))
			{
				tick += std::chrono::milliseconds(1);
				std::this_thread::sleep_until(tick);

				const auto elapsedUs =
					std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - start).count();
				const uint64_t due = this->rate * static_cast<uint64_t>(elapsedUs) / 1000000u;

				while (this->sent < due)
				{
					SendBatch(std::min<uint64_t>(Batch, due - this->sent));
				}
			}
		}

		uint64_t Sent() const { return this->sent.load(std::memory_order_relaxed); }

	private:
		void SendBatch(uint64_t count)
		{
			struct mmsghdr messages[Batch]
			{
			};
			struct iovec vectors[Batch]
			{
			};

			for (size_t i { 0u }; i < count; ++i)
			{
				auto& packet = this->packets[i];

				++this->seq;
				this->timestamp += 960u;
				packet[2] = static_cast<uint8_t>(this->seq >> 8);
				packet[3] = static_cast<uint8_t>(this->seq);
				packet[4] = static_cast<uint8_t>(this->timestamp >> 24);
				packet[5] = static_cast<uint8_t>(this->timestamp >> 16);
				packet[6] = static_cast<uint8_t>(this->timestamp >> 8);
				packet[7] = static_cast<uint8_t>(this->timestamp);

				vectors[i].iov_base = packet.data();
				vectors[i].iov_len = packet.size();
				messages[i].msg_hdr.msg_name = &this->destination;
				messages[i].msg_hdr.msg_namelen = sizeof(this->destination);
				messages[i].msg_hdr.msg_iov = &vectors[i];
				messages[i].msg_hdr.msg_iovlen = 1u;
			}

			// What the kernel refuses (a full buffer) is lost, as on a network.
			sendmmsg(this->socket.fd, messages, static_cast<unsigned int>(count), 0);
			this->sent.fetch_add(count, std::memory_order_relaxed);
		}

	private:
		PlainPeer socket;
		uint64_t rate;
		struct sockaddr_in destination
		{
		};
		std::vector<std::vector<uint8_t>> packets;
		uint16_t seq { 0u };
		uint32_t timestamp { 0u };
		std::atomic<uint64_t> sent { 0u };
	};

	// Counts the RTP packets the receivers get (the consumers' sender reports
	// are not forwarded packets).
	void Receive(
		const std::vector<PlainPeer>& receivers, const std::atomic<bool>& stop,
		std::atomic<uint64_t>& received)
	{
		std::vector<struct pollfd> watched;
		std::vector<std::vector<uint8_t>> buffers(Batch, std::vector<uint8_t>(2048u));
		struct mmsghdr messages[Batch]
		{
		};
		struct iovec vectors[Batch]
		{
		};

		for (const auto& receiver : receivers)
		{
			watched.push_back({ receiver.fd, POLLIN, 0 });
		}

		for (size_t i { 0u }; i < Batch; ++i)
		{
			vectors[i].iov_base = buffers[i].data();
			vectors[i].iov_len = buffers[i].size();
			messages[i].msg_hdr.msg_iov = &vectors[i];
			messages[i].msg_hdr.msg_iovlen = 1u;
		}

		while (!stop.load(std::memory_order_relaxed))
		{
			if (poll(watched.data(), watched.size(), 100) <= 0)
			{
				continue;
			}

			for (const auto& entry : watched)
			{
				if ((entry.revents & POLLIN) == 0)
				{
					continue;
				}

				int count;

				while ((count = recvmmsg(entry.fd, messages, Batch, MSG_DONTWAIT, nullptr)) > 0)
				{
					uint64_t rtp { 0u };

					for (int i { 0 }; i < count; ++i)
					{
						const bool rtcp = messages[i].msg_len >= 2u && (buffers[i][1] & 0xE0u) == 0xC0u;

						rtp += rtcp ? 0u : 1u;
					}

					received.fetch_add(rtp, std::memory_order_relaxed);
				}
			}
		}
	}

	struct Sample
	{
		std::chrono::seconds at;
		uint64_t residentKiB;
	};
} // namespace

int main(int argc, char* argv[])
{
	Arguments arguments;

	if (!ParseArguments(argc, argv, arguments))
	{
		return 2;
	}

	std::vector<PlainPeer> receivers(arguments.consumers);
	std::vector<uint16_t> receiverPorts;

	for (auto& receiver : receivers)
	{
		SetBuffers(receiver.fd);
		receiverPorts.push_back(receiver.Port());
	}

	WorkerDriver worker({ "--logLevel=none" });

	if (!worker.AwaitRunning())
	{
		std::fprintf(stderr, "the worker did not start\n");

		return 1;
	}

	const auto relay = SetUpRelay(worker, receiverPorts, RelayOptions());

	if (!relay.error.empty())
	{
		std::fprintf(stderr, "set-up failed: %s\n", relay.error.c_str());

		return 1;
	}

	std::printf(
		"worker pid %d, %" PRIu64 " packets/s of %zu bytes in, %zu consumers, %" PRId64
		" s, tolerance %" PRIu64 " KiB\n",
		static_cast<int>(worker.Pid()), arguments.rate, PayloadLength + 12u, arguments.consumers,
		static_cast<int64_t>(arguments.duration.count()), arguments.toleranceKiB);
	std::printf("%8s %12s %8s %12s %12s\n", "time/s", "rss/KiB", "cpu/%", "in/pkt/s", "out/pkt/s");
	std::fflush(stdout);

	std::atomic<bool> stop { false };
	std::atomic<uint64_t> received { 0u };
	Sender sender(arguments.rate, relay.inPort);
	std::thread sending([&sender, &stop]() { sender.Run(stop); });
	std::thread receiving([&receivers, &stop, &received]() { Receive(receivers, stop, received); });

	const auto start = SteadyClock::now();
	std::vector<Sample> samples;
	std::optional<uint64_t> lastCpuMs = WorkerCpuMs(worker);
	uint64_t lastSent { 0u };
	uint64_t lastReceived { 0u };
	bool answered { lastCpuMs.has_value() };

	for (auto at = SampleInterval; at <= arguments.duration; at += SampleInterval)
	{
		// The driver reads the channel while it waits, so the worker never
		// blocks on a full pipe.
		worker.AwaitNotification(
			"", std::nullopt,
			std::chrono::duration_cast<std::chrono::milliseconds>(start + at - SteadyClock::now()));

		const auto cpuMs = WorkerCpuMs(worker);
		const uint64_t residentKiB = ResidentKiB(worker.Pid());
		const uint64_t sent = sender.Sent();
		const uint64_t out = received.load(std::memory_order_relaxed);
		const double seconds = static_cast<double>(SampleInterval.count());

		answered = answered && cpuMs.has_value();
		samples.push_back({ at, residentKiB });
		std::printf(
			"%8" PRId64 " %12" PRIu64 " %8.1f %12.0f %12.0f\n", static_cast<int64_t>(at.count()),
			residentKiB,
			cpuMs && lastCpuMs ? static_cast<double>(*cpuMs - *lastCpuMs) / (seconds * 10.0) : 0.0,
			static_cast<double>(sent - lastSent) / seconds,
			static_cast<double>(out - lastReceived) / seconds);
		std::fflush(stdout);

		lastCpuMs = cpuMs;
		lastSent = sent;
		lastReceived = out;
	}

	stop = true;
	sending.join();
	receiving.join();

	worker.Notify(FBS::Notification::Event::WORKER_CLOSE, "");

	const int status = worker.Wait();
	uint64_t baselineKiB { 0u };
	uint64_t peakKiB { 0u };

	for (const auto& sample : samples)
	{
		if (sample.at == WarmUp)
		{
			baselineKiB = sample.residentKiB;
		}
		else if (sample.at > WarmUp)
		{
			peakKiB = std::max(peakKiB, sample.residentKiB);
		}
	}

	const bool grew = baselineKiB != 0u && peakKiB > baselineKiB + arguments.toleranceKiB;

	std::printf(
		"sent %" PRIu64 ", received %" PRIu64 " (of %" PRIu64 " expected); rss at %" PRId64
		" s %" PRIu64 " KiB, highest after %" PRIu64 " KiB; exit status %d\n",
		sender.Sent(), received.load(), sender.Sent() * arguments.consumers,
		static_cast<int64_t>(WarmUp.count()), baselineKiB, peakKiB, status);

	if (baselineKiB == 0u)
	{
		std::printf(
			"note: shorter than %" PRId64 " s, memory growth not judged\n",
			static_cast<int64_t>(WarmUp.count()));
	}

	if (grew || status != 0 || !answered)
	{
		std::printf(
			"FAILED:%s%s%s\n", grew ? " resident memory grew" : "", status != 0 ? " exit status" : "",
			answered ? "" : " the channel did not answer");

		return 1;
	}

	std::printf("PASSED\n");

	return 0;
}
