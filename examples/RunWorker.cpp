// A minimal controlling process: starts quorvel-worker with its channel on
// descriptors 3 (the worker reads) and 4 (the worker writes), waits for it to
// run, asks for its dump and resource usage, then routes media through it:
// a router, a comedia plain transport with an Opus producer, and a second
// plain transport with a consumer of it that sends to a UDP socket of this
// program. It sends RTP packets into the first transport and prints what came
// out of the second. Then it closes the worker and reports its exit status,
// which becomes this program's. Arguments go to the worker.
//
//   quorvel-run-worker --logLevel=debug --logTags=info
//
// Every message either way is one FlatBuffers `FBS.Message.Message` (see
// schema/message.fbs) behind a 4-byte little-endian length; the worker's
// messages are size-prefixed buffers, so the length is the buffer's own prefix.

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "FBS/message_generated.h"

namespace
{
	constexpr int ReplyTimeoutMs { 10000 };

	class WorkerProcess
	{
	public:
		// Starts the worker; false when it could not be started.
		bool Start(const std::vector<std::string>& args);
		void Send(
			flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<FBS::Message::Message> message);
		// The next whole message, size prefix included; none once the worker
		// closed its channel or stayed silent past the timeout.
		std::optional<std::vector<uint8_t>> Receive();
		// Closes our end of the channel and returns the worker's exit status.
		int Wait();
		pid_t Pid() const { return this->pid; }

	private:
		bool ReadExactly(uint8_t* data, size_t length);

	private:
		pid_t pid { -1 };
		int toWorker { -1 };
		int fromWorker { -1 };
	};

	bool WorkerProcess::Start(const std::vector<std::string>& args)
	{
		int requests[2];
		int replies[2];

		if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0)
		{
			return false;
		}

		std::vector<std::string> words { QUORVEL_WORKER_PATH };

		words.insert(words.end(), args.begin(), args.end());

		std::vector<char*> argv;

		for (auto& word : words)
		{
			argv.push_back(word.data());
		}
		argv.push_back(nullptr);

		this->pid = fork();

		if (this->pid < 0)
		{
			return false;
		}

		if (this->pid == 0)
		{
			// Move both ends above 4 first, so that placing one never overwrites
			// the other; dup2 clears close-on-exec on the copies.
			const int readEnd = fcntl(requests[0], F_DUPFD_CLOEXEC, 10);
			const int writeEnd = fcntl(replies[1], F_DUPFD_CLOEXEC, 10);

			dup2(readEnd, 3);
			dup2(writeEnd, 4);
			execv(argv[0], argv.data());
			_exit(127);
		}

		close(requests[0]);
		close(replies[1]);
		this->toWorker = requests[1];
		this->fromWorker = replies[0];

		return true;
	}

	void WorkerProcess::Send(
		flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<FBS::Message::Message> message)
	{
		// A size-prefixed buffer is exactly one frame: FlatBuffers writes its
		// prefix little-endian.
		builder.FinishSizePrefixed(message);

		const uint8_t* data = builder.GetBufferPointer();
		size_t left = builder.GetSize();

		while (left > 0)
		{
			const ssize_t written = write(this->toWorker, data, left);

			if (written < 0 && errno == EINTR)
			{
				continue;
			}

			if (written <= 0)
			{
				return;
			}

			data += written;
			left -= static_cast<size_t>(written);
		}
	}

	bool WorkerProcess::ReadExactly(uint8_t* data, size_t length)
	{
		while (length > 0)
		{
			pollfd fd { this->fromWorker, POLLIN, 0 };

			if (poll(&fd, 1, ReplyTimeoutMs) <= 0)
			{
				return false;
			}

			const ssize_t got = read(this->fromWorker, data, length);

			if (got < 0 && errno == EINTR)
			{
				continue;
			}

			if (got <= 0)
			{
				return false;
			}

			data += got;
			length -= static_cast<size_t>(got);
		}

		return true;
	}

	std::optional<std::vector<uint8_t>> WorkerProcess::Receive()
	{
		uint8_t prefix[4];

		if (!ReadExactly(prefix, sizeof(prefix)))
		{
			return std::nullopt;
		}

		const uint32_t length = uint32_t { prefix[0] } | uint32_t { prefix[1] } << 8 |
														uint32_t { prefix[2] } << 16 | uint32_t { prefix[3] } << 24;
		// A vector's heap storage is aligned for any scalar the buffer holds.
		std::vector<uint8_t> frame(sizeof(prefix) + length);

		std::memcpy(frame.data(), prefix, sizeof(prefix));

		if (!ReadExactly(frame.data() + sizeof(prefix), length))
		{
			return std::nullopt;
		}

		flatbuffers::Verifier verifier(frame.data(), frame.size());

		if (!FBS::Message::VerifySizePrefixedMessageBuffer(verifier))
		{
			std::printf("the worker sent a message that does not verify\n");

			return std::nullopt;
		}

		return frame;
	}

	int WorkerProcess::Wait()
	{
		close(this->toWorker);

		int status { 0 };

		if (waitpid(this->pid, &status, 0) != this->pid)
		{
			return 1;
		}

		close(this->fromWorker);

		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}

	const FBS::Message::Message* messageOf(const std::vector<uint8_t>& frame)
	{
		return FBS::Message::GetSizePrefixedMessage(frame.data());
	}

	// Prints a log line; true when the message was one.
	bool printLog(const FBS::Message::Message* message)
	{
		if (message->body_type() != FBS::Message::Body::Log)
		{
			return false;
		}

		std::printf("  log: %s\n", message->body_as_Log()->data()->c_str());

		return true;
	}

	std::string join(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* items)
	{
		std::string text;

		for (const auto* item : *items)
		{
			text.append(text.empty() ? "" : ", ").append(item->str());
		}

		return "[" + text + "]";
	}

	// Waits for the worker-running notification, whose handler id is the pid.
	bool awaitRunning(WorkerProcess& worker)
	{
		while (auto frame = worker.Receive())
		{
			const auto* message = messageOf(*frame);

			if (printLog(message))
			{
				continue;
			}

			const auto* notification = message->body_as_Notification();

			if (notification && notification->event() == FBS::Notification::Event::WORKER_RUNNING)
			{
				return true;
			}
		}

		return false;
	}

	// Builds a request's body in the request's builder.
	using BodyBuilder = std::function<std::pair<FBS::Request::Body, flatbuffers::Offset<void>>(
		flatbuffers::FlatBufferBuilder&)>;

	// Sends a request and waits for its response, printing the log lines that
	// come before it. The frame holds the response's bytes. Requests to the
	// worker itself carry an empty handler id.
	std::optional<std::vector<uint8_t>> request(
		WorkerProcess& worker, uint32_t id, FBS::Request::Method method,
		const std::string& handlerId = "", const BodyBuilder& bodyBuilder = nullptr)
	{
		flatbuffers::FlatBufferBuilder builder;
		const auto [bodyType, bodyOffset] =
			bodyBuilder ? bodyBuilder(builder)
									: std::pair { FBS::Request::Body::NONE, flatbuffers::Offset<void>() };
		const auto body = FBS::Request::CreateRequestDirect(
			builder, id, method, handlerId.c_str(), bodyType, bodyOffset);

		worker.Send(
			builder, FBS::Message::CreateMessage(builder, FBS::Message::Body::Request, body.Union()));

		while (auto frame = worker.Receive())
		{
			const auto* message = messageOf(*frame);

			if (printLog(message))
			{
				continue;
			}

			const auto* response = message->body_as_Response();

			if (response && response->id() == id)
			{
				return frame;
			}
		}

		return std::nullopt;
	}

	// The response, or null after printing why it is missing or refused.
	const FBS::Response::Response*
	accepted(const char* method, const std::optional<std::vector<uint8_t>>& frame)
	{
		if (!frame)
		{
			std::printf("%s: no answer\n", method);

			return nullptr;
		}

		const auto* response = messageOf(*frame)->body_as_Response();

		if (!response->accepted())
		{
			std::printf(
				"%s: %s: %s\n", method, response->error() ? response->error()->c_str() : "",
				response->reason() ? response->reason()->c_str() : "");

			return nullptr;
		}

		std::printf("%s:\n", method);

		return response;
	}

	void printDump(const std::optional<std::vector<uint8_t>>& frame)
	{
		const auto* response = accepted("worker.dump", frame);

		if (!response)
		{
			return;
		}

		const auto* dump = response->body_as<FBS::Worker::DumpResponse>();

		std::printf("  pid: %u\n", dump->pid());
		std::printf("  webRtcServerIds: %s\n", join(dump->webRtcServerIds()).c_str());
		std::printf("  routerIds: %s\n", join(dump->routerIds()).c_str());
		std::printf(
			"  channelRequestHandlers: %s\n",
			join(dump->channelMessageHandlers()->channelRequestHandlers()).c_str());
		std::printf(
			"  channelNotificationHandlers: %s\n",
			join(dump->channelMessageHandlers()->channelNotificationHandlers()).c_str());
	}

	void printResourceUsage(const std::optional<std::vector<uint8_t>>& frame)
	{
		const auto* response = accepted("worker.getResourceUsage", frame);

		if (!response)
		{
			return;
		}

		const auto* usage = response->body_as<FBS::Worker::ResourceUsageResponse>();

		std::printf("  user CPU time: %llu ms\n", static_cast<unsigned long long>(usage->ruUtime()));
		std::printf("  system CPU time: %llu ms\n", static_cast<unsigned long long>(usage->ruStime()));
		std::printf(
			"  max resident set: %llu kB\n", static_cast<unsigned long long>(usage->ruMaxrss()));
		std::printf(
			"  page faults: %llu minor, %llu major\n", static_cast<unsigned long long>(usage->ruMinflt()),
			static_cast<unsigned long long>(usage->ruMajflt()));
		std::printf(
			"  context switches: %llu voluntary, %llu involuntary\n",
			static_cast<unsigned long long>(usage->ruNvcsw()),
			static_cast<unsigned long long>(usage->ruNivcsw()));
	}

	// The routing demo's media: Opus, payload type 100, as the sender's SSRC
	// and as the producer and consumer rewrite it.
	constexpr uint8_t DemoPayloadType { 100u };
	constexpr uint32_t DemoSenderSsrc { 11111111u };
	constexpr uint32_t DemoMappedSsrc { 22222222u };
	constexpr uint32_t DemoConsumerSsrc { 33333333u };
	constexpr uint16_t DemoPackets { 50u };

	flatbuffers::Offset<FBS::RtpParameters::RtpParameters>
	opusParameters(flatbuffers::FlatBufferBuilder& builder, uint32_t ssrc)
	{
		const std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>> codecs {
			FBS::RtpParameters::CreateRtpCodecParametersDirect(
				builder, "audio/opus", DemoPayloadType, 48000u, 2u)
		};
		const std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>>
			extensions;
		const std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> encodings {
			FBS::RtpParameters::CreateRtpEncodingParametersDirect(builder, ssrc)
		};
		const auto rtcp = FBS::RtpParameters::CreateRtcpParametersDirect(builder, "demo");

		return FBS::RtpParameters::CreateRtpParametersDirect(
			builder, nullptr, &codecs, &extensions, &encodings, rtcp);
	}

	BodyBuilder createRouterBody(const std::string& routerId)
	{
		return [routerId](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair {
				FBS::Request::Body::Worker_CreateRouterRequest,
				FBS::Worker::CreateCreateRouterRequestDirect(builder, routerId.c_str()).Union()
			};
		};
	}

	// A plain transport on 127.0.0.1, RTP and RTCP on one socket, on a port
	// of the worker's range.
	BodyBuilder createPlainTransportBody(const std::string& transportId, bool comedia)
	{
		return [transportId, comedia](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto base = FBS::Transport::CreateOptions(builder);
			const auto listenInfo = FBS::Transport::CreateListenInfoDirect(
				builder, FBS::Transport::Protocol::UDP, "127.0.0.1", nullptr, false, 0u,
				FBS::Transport::CreatePortRange(builder), FBS::Transport::CreateSocketFlags(builder));
			const auto options = FBS::PlainTransport::CreatePlainTransportOptions(
				builder, base, listenInfo, 0, /*rtcpMux*/ true, comedia);

			return std::pair { FBS::Request::Body::Router_CreatePlainTransportRequest,
												 FBS::Router::CreateCreatePlainTransportRequestDirect(
													 builder, transportId.c_str(), options)
													 .Union() };
		};
	}

	BodyBuilder connectBody(uint16_t port)
	{
		return [port](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair {
				FBS::Request::Body::PlainTransport_ConnectRequest,
				FBS::PlainTransport::CreateConnectRequestDirect(builder, "127.0.0.1", port).Union()
			};
		};
	}

	BodyBuilder produceBody()
	{
		return [](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto rtpParameters = opusParameters(builder, DemoSenderSsrc);
			const std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> codecs {
				FBS::RtpParameters::CreateCodecMapping(builder, DemoPayloadType, DemoPayloadType)
			};
			const std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> encodings {
				FBS::RtpParameters::CreateEncodingMappingDirect(
					builder, nullptr, DemoSenderSsrc, nullptr, DemoMappedSsrc)
			};
			const auto mapping = FBS::RtpParameters::CreateRtpMappingDirect(builder, &codecs, &encodings);

			return std::pair { FBS::Request::Body::Transport_ProduceRequest,
												 FBS::Transport::CreateProduceRequestDirect(
													 builder, "producer1", FBS::RtpParameters::MediaKind::AUDIO,
													 rtpParameters, mapping)
													 .Union() };
		};
	}

	BodyBuilder consumeBody()
	{
		return [](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto rtpParameters = opusParameters(builder, DemoConsumerSsrc);
			const std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> consumable {
				FBS::RtpParameters::CreateRtpEncodingParametersDirect(builder, DemoMappedSsrc)
			};

			return std::pair { FBS::Request::Body::Transport_ConsumeRequest,
												 FBS::Transport::CreateConsumeRequestDirect(
													 builder, "consumer1", "producer1", FBS::RtpParameters::MediaKind::AUDIO,
													 rtpParameters, FBS::RtpParameters::Type::SIMPLE, &consumable)
													 .Union() };
		};
	}

	// A UDP socket of this program on 127.0.0.1, closed with the object.
	class DemoSocket
	{
	public:
		DemoSocket() : fd(socket(AF_INET, SOCK_DGRAM, 0))
		{
			sockaddr_in addr {};

			addr.sin_family = AF_INET;
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			bind(this->fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
		}
		~DemoSocket() { close(this->fd); }
		DemoSocket(const DemoSocket&) = delete;
		DemoSocket& operator=(const DemoSocket&) = delete;

		uint16_t Port() const
		{
			sockaddr_in addr {};
			socklen_t len = sizeof(addr);

			getsockname(this->fd, reinterpret_cast<sockaddr*>(&addr), &len);

			return ntohs(addr.sin_port);
		}

		void SendTo(uint16_t port, const std::vector<uint8_t>& bytes) const
		{
			sockaddr_in addr {};

			addr.sin_family = AF_INET;
			addr.sin_port = htons(port);
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			sendto(
				this->fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
		}

		// The next datagram within the timeout, if any.
		std::optional<std::vector<uint8_t>> Receive(int timeoutMs) const
		{
			pollfd watched { this->fd, POLLIN, 0 };

			if (poll(&watched, 1, timeoutMs) != 1)
			{
				return std::nullopt;
			}

			std::vector<uint8_t> bytes(2048u);
			const ssize_t got = recv(this->fd, bytes.data(), bytes.size(), 0);

			if (got < 0)
			{
				return std::nullopt;
			}

			bytes.resize(static_cast<size_t>(got));

			return bytes;
		}

	private:
		int fd;
	};

	// An RTP packet of the demo sender: 20 ms of (silent) Opus.
	std::vector<uint8_t> demoRtpPacket(uint16_t seq)
	{
		std::vector<uint8_t> bytes(12u + 40u, 0u);
		const uint32_t timestamp = seq * 960u;

		bytes[0] = 0x80;
		bytes[1] = DemoPayloadType;
		bytes[2] = static_cast<uint8_t>(seq >> 8);
		bytes[3] = static_cast<uint8_t>(seq);

		for (size_t i { 0u }; i < 4u; ++i)
		{
			bytes[4u + i] = static_cast<uint8_t>(timestamp >> (24u - 8u * i));
			bytes[8u + i] = static_cast<uint8_t>(DemoSenderSsrc >> (24u - 8u * i));
		}

		// An Opus TOC byte (20 ms, one frame) and its payload.
		bytes[12] = 0x78;

		return bytes;
	}

	uint32_t read32(const std::vector<uint8_t>& bytes, size_t offset)
	{
		return uint32_t { bytes[offset] } << 24 | uint32_t { bytes[offset + 1] } << 16 |
					 uint32_t { bytes[offset + 2] } << 8 | uint32_t { bytes[offset + 3] };
	}

	// The local port of the plain transport a creation answered with.
	std::optional<uint16_t>
	plainPort(const char* what, const std::optional<std::vector<uint8_t>>& frame)
	{
		const auto* response = accepted(what, frame);

		if (!response)
		{
			return std::nullopt;
		}

		const auto* tuple = response->body_as<FBS::PlainTransport::DumpResponse>()->tuple();

		std::printf("  listening on %s:%hu\n", tuple->localAddress()->c_str(), tuple->localPort());

		return tuple->localPort();
	}

	// Routes RTP from this program through the worker back to this program.
	// Returns false when a request was refused.
	bool routeMedia(WorkerProcess& worker)
	{
		using Method = FBS::Request::Method;

		uint32_t id { 10u };
		DemoSocket sender;
		DemoSocket receiver;

		if (!accepted(
					"worker.createRouter",
					request(worker, ++id, Method::WORKER_CREATE_ROUTER, "", createRouterBody("router1"))))
		{
			return false;
		}

		const auto inPort = plainPort(
			"router.createPlainTransport (comedia: learns the sender from its first packet)",
			request(
				worker, ++id, Method::ROUTER_CREATE_PLAIN_TRANSPORT, "router1",
				createPlainTransportBody("in", true)));

		if (
			!inPort || !accepted(
									 "transport.produce (Opus, payload type 100)",
									 request(worker, ++id, Method::TRANSPORT_PRODUCE, "in", produceBody())))
		{
			return false;
		}

		const auto outPort = plainPort(
			"router.createPlainTransport", request(
																			 worker, ++id, Method::ROUTER_CREATE_PLAIN_TRANSPORT,
																			 "router1", createPlainTransportBody("out", false)));

		if (
			!outPort ||
			!accepted(
				"plainTransport.connect",
				request(
					worker, ++id, Method::PLAINTRANSPORT_CONNECT, "out", connectBody(receiver.Port()))) ||
			!accepted(
				"transport.consume",
				request(worker, ++id, Method::TRANSPORT_CONSUME, "out", consumeBody())))
		{
			return false;
		}

		std::printf(
			"routing: RTP sent to 127.0.0.1:%hu comes out of 127.0.0.1:%hu to 127.0.0.1:%hu\n", *inPort,
			*outPort, receiver.Port());
		std::printf(
			"sending %hu Opus packets [ssrc:%u] from 127.0.0.1:%hu\n", DemoPackets, DemoSenderSsrc,
			sender.Port());

		for (uint16_t seq { 1u }; seq <= DemoPackets; ++seq)
		{
			sender.SendTo(*inPort, demoRtpPacket(seq));
		}

		size_t received { 0u };
		std::optional<std::vector<uint8_t>> first;

		while (auto datagram = receiver.Receive(1000))
		{
			if (datagram->size() >= 12u && !first)
			{
				first = datagram;
			}

			++received;

			if (received == DemoPackets)
			{
				break;
			}
		}

		std::printf("received %zu of %hu packets", received, DemoPackets);

		if (first)
		{
			std::printf(
				" [ssrc:%u, first seq:%u, payload type:%u]", read32(*first, 8),
				uint32_t { (*first)[2] } << 8 | (*first)[3], (*first)[1] & 0x7Fu);
		}

		std::printf("\n");

		return true;
	}

	void closeWorker(WorkerProcess& worker)
	{
		flatbuffers::FlatBufferBuilder builder;
		const auto body = FBS::Notification::CreateNotificationDirect(
			builder, "", FBS::Notification::Event::WORKER_CLOSE);

		worker.Send(
			builder,
			FBS::Message::CreateMessage(builder, FBS::Message::Body::Notification, body.Union()));

		// The last log lines come before the worker closes its end.
		while (auto frame = worker.Receive())
		{
			printLog(messageOf(*frame));
		}
	}
} // namespace

int main(int argc, char* argv[])
{
	// The worker refuses to start without a version; the child inherits this.
	setenv("QUORVEL_VERSION", "dev", 0);
	// A worker that died must end this program with its status, not SIGPIPE.
	std::signal(SIGPIPE, SIG_IGN);

	WorkerProcess worker;

	if (!worker.Start(std::vector<std::string>(argv + 1, argv + argc)))
	{
		std::printf("could not start %s: %s\n", QUORVEL_WORKER_PATH, std::strerror(errno));

		return 1;
	}

	std::printf("started quorvel-worker [pid:%d]\n", static_cast<int>(worker.Pid()));

	if (awaitRunning(worker))
	{
		std::printf("worker running\n");
		printDump(request(worker, 1u, FBS::Request::Method::WORKER_DUMP));
		printResourceUsage(request(worker, 2u, FBS::Request::Method::WORKER_GET_RESOURCE_USAGE));
		routeMedia(worker);
		std::printf("closing it\n");
		closeWorker(worker);
	}

	const int status = worker.Wait();

	std::printf("quorvel-worker exited with status %d\n", status);

	return status;
}
