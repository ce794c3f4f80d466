// End to end over real UDP on 127.0.0.1: a sender, a comedia plain transport
// of a worker process with one producer, N simple consumers each on its own
// plain transport, N receiving sockets. Beside it, on the same sender and
// receivers, a bare relay process written for the benchmark: one recvfrom
// and N sendto per packet, no parsing. The relay is the worker's ceiling, as
// the worker too sends one datagram per packet and consumer.
//
// Each iteration sends a burst of packets and waits until every receiver has
// them (or a short grace time passed; what never came is counted as lost).
// Reported per forwarder: output packets per second ("out_pkts/s"), its CPU
// time per output packet ("cpu_ns/out_pkt", read from the forwarder process's
// CPU clock) and the share lost. Compare a worker row with the relay row of
// the same N.
//
// WorkerVideo runs the worker path with VP8 (every packet a key frame) and
// simple consumers whose transports negotiate transport-cc (tcc:1) or not
// (tcc:0) on the same wire bytes: with it every sent packet is stamped with a
// transport-wide sequence number and goes through the congestion-control
// client's send-time history. The receivers send no feedback. Compare the two
// rows of the same N.
//
//   build/release/bench/PlainTransportRelayBench --benchmark_min_time=2s

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "rtc/transports/SrtpSession.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"
#include "tests/rtc/transports/PlainRelay.hpp"
#include "worker/DepLibSRTP.hpp"

namespace
{
	using namespace PlainTest;

	constexpr size_t BurstPackets { 32u };
	constexpr size_t PayloadLength { 1000u };
	constexpr uint8_t VideoPayloadType { 101u };
	// What the worker sends for the congestion-control client's probing.
	constexpr uint32_t ProbationSsrc { 1234u };
	constexpr int SocketBufferBytes { 8 * 1024 * 1024 };
	constexpr std::chrono::milliseconds Grace { 200 };

	void SetBuffers(int fd)
	{
		setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &SocketBufferBytes, sizeof(SocketBufferBytes));
		setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &SocketBufferBytes, sizeof(SocketBufferBytes));
	}

	// CPU time of another process so far.
	uint64_t ProcessCpuNs(pid_t pid)
	{
		clockid_t clock;
		struct timespec ts
		{
		};

		if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
		{
			return 0u;
		}

		return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
	}

	// The sender, the receivers and the counting shared by both forwarders.
	class Rig
	{
	public:
		// Opus, or VP8 key frames when `video`.
		explicit Rig(size_t numReceivers, bool video = false) : receivers(numReceivers)
		{
			SetBuffers(this->sender.fd);

			for (auto& receiver : this->receivers)
			{
				SetBuffers(receiver.fd);
			}

			for (size_t i { 0u }; i < BurstPackets; ++i)
			{
				auto packet =
					RtpPacket(video ? VideoPayloadType : 100u, 0u, 0u, RelaySenderSsrc, PayloadLength);

				if (video)
				{
					// VP8 descriptor (start of partition) and a key-frame header.
					const std::vector<uint8_t> keyFrame { 0x10, 0x00, 0x9D, 0x01, 0x2A };

					std::copy(keyFrame.begin(), keyFrame.end(), packet.begin() + 12);
				}

				this->burst.push_back(std::move(packet));
			}
		}

	public:
		// Fresh sequence numbers and timestamps, so that no packet is taken for a
		// retransmission.
		void NextBurst()
		{
			for (auto& packet : this->burst)
			{
				++this->seq;
				this->timestamp += 960u;
				packet[2] = static_cast<uint8_t>(this->seq >> 8);
				packet[3] = static_cast<uint8_t>(this->seq);
				packet[4] = static_cast<uint8_t>(this->timestamp >> 24);
				packet[5] = static_cast<uint8_t>(this->timestamp >> 16);
				packet[6] = static_cast<uint8_t>(this->timestamp >> 8);
				packet[7] = static_cast<uint8_t>(this->timestamp);
			}
		}

		// Receives until every receiver got the burst or the grace time passed;
		// returns the number received.
		size_t Collect(size_t expected)
		{
			std::vector<struct pollfd> watched;
			char buffer[2048];
			size_t received { 0u };
			const auto deadline = std::chrono::steady_clock::now() + Grace;

			for (const auto& receiver : this->receivers)
			{
				watched.push_back({ receiver.fd, POLLIN, 0 });
			}

			while (received < expected && std::chrono::steady_clock::now() < deadline)
			{
				if (poll(watched.data(), watched.size(), static_cast<int>(Grace.count())) <= 0)
				{
					break;
				}

				for (auto& entry : watched)
				{
					if ((entry.revents & POLLIN) == 0)
					{
						continue;
					}

					ssize_t len;

					while ((len = recv(entry.fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
					{
						// The consumers' sender reports and probation packets are not
						// forwarded packets.
						const bool rtcp = len >= 2 && (static_cast<uint8_t>(buffer[1]) & 0xE0u) == 0xC0u;
						const bool probation =
							len >= 12 && (static_cast<uint32_t>(static_cast<uint8_t>(buffer[8])) << 24 |
														static_cast<uint32_t>(static_cast<uint8_t>(buffer[9])) << 16 |
														static_cast<uint32_t>(static_cast<uint8_t>(buffer[10])) << 8 |
														static_cast<uint8_t>(buffer[11])) == ProbationSsrc;

						received += rtcp || probation ? 0u : 1u;
					}
				}
			}

			return received;
		}

		// Runs the measured loop against a forwarder process.
		void Run(benchmark::State& state, pid_t forwarder, uint16_t port, RTC::SrtpSession* srtp)
		{
			const size_t expected = BurstPackets * this->receivers.size();
			size_t received { 0u };
			size_t sent { 0u };

			// One burst ahead of the clock: the forwarder's set-up costs are paid.
			NextBurst();
			SendBurst(port, srtp);
			Collect(expected);

			const uint64_t cpuStart = ProcessCpuNs(forwarder);

			for (auto _ : state)
			{
				NextBurst();
				SendBurst(port, srtp);
				received += Collect(expected);
				sent += expected;
			}

			const uint64_t cpuNs = ProcessCpuNs(forwarder) - cpuStart;

			state.counters["out_pkts/s"] =
				benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
			state.counters["cpu_ns/out_pkt"] =
				received == 0u ? 0.0 : static_cast<double>(cpuNs) / static_cast<double>(received);
			state.counters["lost_%"] =
				sent == 0u ? 0.0
									 : 100.0 * (static_cast<double>(sent) - static_cast<double>(received)) /
											 static_cast<double>(sent);
		}

	private:
		void SendBurst(uint16_t port, RTC::SrtpSession* srtp)
		{
			struct sockaddr_in addr
			{
			};

			addr.sin_family = AF_INET;
			addr.sin_port = htons(port);
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

			for (const auto& packet : this->burst)
			{
				const uint8_t* data = packet.data();
				size_t len = packet.size();

				if (srtp)
				{
					srtp->EncryptRtp(&data, &len);
				}

				sendto(
					this->sender.fd, data, len, 0, reinterpret_cast<const struct sockaddr*>(&addr),
					sizeof(addr));
			}
		}

	public:
		PlainPeer sender;
		std::vector<PlainPeer> receivers;

	private:
		std::vector<std::vector<uint8_t>> burst;
		uint16_t seq { 0u };
		uint32_t timestamp { 0u };
	};

	// recvfrom, then one sendto per receiver; nothing else.
	[[noreturn]] void RunBareRelay(int fd, const std::vector<uint16_t>& ports)
	{
		std::vector<struct sockaddr_in> destinations(ports.size());
		char buffer[2048];

		for (size_t i { 0u }; i < ports.size(); ++i)
		{
			destinations[i].sin_family = AF_INET;
			destinations[i].sin_port = htons(ports[i]);
			destinations[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		}

		for (;;)
		{
			const ssize_t len = recvfrom(fd, buffer, sizeof(buffer), 0, nullptr, nullptr);

			if (len <= 0)
			{
				continue;
			}

			for (const auto& destination : destinations)
			{
				sendto(
					fd, buffer, static_cast<size_t>(len), 0,
					reinterpret_cast<const struct sockaddr*>(&destination), sizeof(destination));
			}
		}
	}

	void BareRelay(benchmark::State& state)
	{
		Rig rig(static_cast<size_t>(state.range(0)));
		PlainPeer relaySocket;
		std::vector<uint16_t> ports;

		SetBuffers(relaySocket.fd);

		for (const auto& receiver : rig.receivers)
		{
			ports.push_back(receiver.Port());
		}

		const pid_t pid = fork();

		if (pid == 0)
		{
			RunBareRelay(relaySocket.fd, ports);
		}

		rig.Run(state, pid, relaySocket.Port(), nullptr);

		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}

	// The worker's forwarding path, with SRTP (AES-128-GCM) in and out when
	// the second argument is 1.
	void Worker(benchmark::State& state)
	{
		const auto numConsumers = static_cast<size_t>(state.range(0));
		const bool srtp = state.range(1) != 0;
		Rig rig(numConsumers);
		WorkerDriver worker({ "--logLevel=none" });
		// 28 bytes of key and salt.
		const std::string senderKey { "0123456789abcdefghijklmnopqr" };
		std::vector<uint16_t> receiverPorts;
		RelayOptions options;

		for (const auto& receiver : rig.receivers)
		{
			receiverPorts.push_back(receiver.Port());
		}

		if (srtp)
		{
			options.srtpSuite = FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_128_GCM;
			options.srtpKey = senderKey;
		}

		if (!worker.AwaitRunning())
		{
			state.SkipWithError("worker did not start");

			return;
		}

		const auto relay = SetUpRelay(worker, receiverPorts, options);

		if (!relay.error.empty())
		{
			state.SkipWithError(relay.error.c_str());

			return;
		}

		std::unique_ptr<RTC::SrtpSession> senderSession;

		if (srtp)
		{
			DepLibSRTP::ClassInit();
			senderSession = std::make_unique<RTC::SrtpSession>(
				RTC::SrtpSession::Type::OUTBOUND, RTC::SrtpSession::CryptoSuite::AEAD_AES_128_GCM,
				reinterpret_cast<const uint8_t*>(senderKey.data()), senderKey.size());
		}

		rig.Run(state, worker.Pid(), relay.inPort, senderSession.get());

		senderSession.reset();

		if (srtp)
		{
			DepLibSRTP::ClassDestroy();
		}

		worker.Notify(FBS::Notification::Event::WORKER_CLOSE, "");
		worker.Wait();
	}

	// The worker's forwarding path for video, with transport-cc negotiated by
	// every consumer when the second argument is 1.
	void WorkerVideo(benchmark::State& state)
	{
		const auto numConsumers = static_cast<size_t>(state.range(0));
		const bool tcc = state.range(1) != 0;
		Rig rig(numConsumers, true);
		WorkerDriver worker({ "--logLevel=none" });

		if (
			!worker.AwaitRunning() ||
			!worker.Request(Method::WORKER_CREATE_ROUTER, "", CreateRouter("r1"))->Accepted())
		{
			state.SkipWithError("worker did not start");

			return;
		}

		PlainOptions inOptions;

		inOptions.comedia = true;

		auto created = worker.Request(
			Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreatePlainTransport("in", inOptions));
		const uint16_t inPort =
			created->Body<FBS::PlainTransport::DumpResponse>()->tuple()->localPort();

		worker.Request(
			Method::TRANSPORT_PRODUCE, "in", Produce("p1", Vp8(RelaySenderSsrc, VideoPayloadType), 33330000u));

		for (size_t i { 0u }; i < numConsumers; ++i)
		{
			const std::string id = "out" + std::to_string(i);
			auto options = ConsumeRequests::Vp8();

			options.consumerId = "c" + std::to_string(i);
			options.producerId = "p1";
			options.payloadType = VideoPayloadType;
			options.ssrc = 44440000u + static_cast<uint32_t>(i);
			options.consumableSsrcs = { 33330000u };
			// The same wire bytes either way: only the feedback type decides.
			options.headerExtensions = {
				{ FBS::RtpParameters::RtpHeaderExtensionUri::ABS_SEND_TIME, 4u },
				{ FBS::RtpParameters::RtpHeaderExtensionUri::TRANSPORT_WIDE_CC_01, 5u }
			};

			if (tcc)
			{
				options.rtcpFeedback.emplace_back("transport-cc", "");
			}

			worker.Request(
				Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreatePlainTransport(id, PlainOptions {}));
			worker.Request(
				Method::PLAINTRANSPORT_CONNECT, id, Connect({ "127.0.0.1", rig.receivers[i].Port() }));

			auto consumed = worker.Request(
				Method::TRANSPORT_CONSUME, id,
				[&options](flatbuffers::FlatBufferBuilder& builder)
				{
					return std::pair { Body::Transport_ConsumeRequest,
														 ConsumeRequests::Write(builder, options).Union() };
				});

			if (!consumed || !consumed->Accepted())
			{
				state.SkipWithError(("consume failed: " + (consumed ? consumed->Reason() : "")).c_str());

				return;
			}
		}

		rig.Run(state, worker.Pid(), inPort, nullptr);

		worker.Notify(FBS::Notification::Event::WORKER_CLOSE, "");
		worker.Wait();
	}
} // namespace

BENCHMARK(BareRelay)->ArgName("N")->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->Unit(
	benchmark::kMicrosecond);
BENCHMARK(Worker)
	->ArgNames({ "N", "srtp" })
	->Args({ 1, 0 })
	->Args({ 10, 0 })
	->Args({ 100, 0 })
	->Args({ 10, 1 })
	->UseRealTime()
	->Unit(benchmark::kMicrosecond);
BENCHMARK(WorkerVideo)
	->ArgNames({ "N", "tcc" })
	->Args({ 1, 0 })
	->Args({ 1, 1 })
	->Args({ 10, 0 })
	->Args({ 10, 1 })
	->Args({ 100, 0 })
	->Args({ 100, 1 })
	->UseRealTime()
	->Unit(benchmark::kMicrosecond);
