// Hostile datagrams beside a real stream, through a worker process: while an
// Opus stream flows from a UDP peer to a producer and out of a consumer on a
// second plain transport to a receiving socket, other source ports and the
// peer's own address send what scanners and broken peers send. The receiver
// gets every packet of the stream and nothing else, the counters of the
// transport, producer and consumer take exactly what they should, and each
// drop leaves the log line it is known by, or none. The producer's
// transport is a plain one (with SCTP, and with SRTP), or a WebRTC one on its
// own socket or on a WebRTC server, whose peer does ICE and DTLS here.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtcp/Packet.hpp"
#include "rtc/transports/SrtpSession.hpp"
#include "rtc/transports/StunPacket.hpp"
#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/transports/DtlsSrtpClient.hpp"
#include "tests/rtc/transports/HostilePackets.hpp"
#include "tests/rtc/transports/IceTestHelpers.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"
#include "tests/rtc/transports/WebRtcPeer.hpp"
#include "worker/DepLibSRTP.hpp"
#include "worker/utils/Crypto.hpp"
#include "worker/utils/String.hpp"

using namespace PlainTest;
using HostileTest::Bytes;
using StunClass = RTC::ICE::StunPacket::Class;

namespace
{
	constexpr uint32_t GoodSsrc { 0x11223344u };
	constexpr uint32_t MappedSsrc { 5555u };
	constexpr uint32_t ConsumerSsrc { 7777u };
	// No producer has it.
	constexpr uint32_t StraySsrc { 0xFFFFFFFFu };
	constexpr uint8_t OpusPayloadType { 100u };
	constexpr size_t GoodPayloadLength { 60u };
	constexpr size_t StreamLength { 150u };

	// Log lines of the drops, as the worker writes them.
	namespace Line
	{
		constexpr char RtpInvalid[] { "received data is not a valid RTP packet" };
		constexpr char RtcpInvalid[] { "received data is not a valid RTCP compound or single packet" };
		constexpr char NoProducer[] { "no suitable Producer for received RTP packet" };
		constexpr char RtpUnknownTuple[] { "ignoring RTP packet from unknown IP:port" };
		constexpr char RtcpUnknownTuple[] { "ignoring RTCP packet from unknown IP:port" };
		constexpr char SctpUnknownTuple[] { "ignoring SCTP packet from unknown IP:port" };
		constexpr char RtpInvalidTuple[] { "ignoring RTP packet coming from an invalid tuple" };
		constexpr char RtcpInvalidTuple[] { "ignoring RTCP packet coming from an invalid tuple" };
		constexpr char DtlsInvalidTuple[] { "ignoring DTLS data coming from an invalid tuple" };
		constexpr char DecryptFailedParsed[] { "DecryptSrtp() failed [ssrc:" };
		constexpr char DecryptFailedInvalid[] { "DecryptSrtp() failed due to an invalid RTP packet" };
		constexpr char SrtpUnprotect[] { "srtp_unprotect() failed" };
		constexpr char SrtcpUnprotect[] { "srtp_unprotect_rtcp() failed" };
		constexpr char StunWrongAuth[] { "wrong authentication in STUN Binding request => 401" };
		constexpr char ServerUnknownTuple[] { "ignoring received non STUN data from unknown tuple" };
		constexpr char ServerWrongStun[] { "ignoring wrong STUN packet received" };
		constexpr char ServerUnknownFragment[] {
			"ignoring received STUN packet with unknown remote ICE usernameFragment"
		};
		constexpr char StunUnknownMethod[] { "STUN request with unknown method" };
		constexpr char StunLengthLies[] { "message length field" };
		constexpr char StunBadFingerprint[] {
			"invalid STUN Packet, computed fingerprint value does not match"
		};
		// The parsers' own reasons, written before the transport's line.
		constexpr char CsrcOverflow[] { "not enough space for the announced CSRC list" };
		constexpr char ExtensionPastEnd[] {
			"not enough space for the announced Header Extension value"
		};
		constexpr char PaddingPastPayload[] { "not enough space for announced padding" };
		constexpr char RtcpLengthLies[] { "packet length exceeds remaining data" };
	} // namespace Line

	// Every line a test expects to count.
	const std::vector<std::string> CountedLines {
		Line::RtpInvalid,           Line::RtcpInvalid,
		Line::NoProducer,           Line::RtpUnknownTuple,
		Line::RtcpUnknownTuple,     Line::SctpUnknownTuple,
		Line::RtpInvalidTuple,      Line::RtcpInvalidTuple,
		Line::DtlsInvalidTuple,     Line::DecryptFailedParsed,
		Line::DecryptFailedInvalid, Line::SrtpUnprotect,
		Line::SrtcpUnprotect,       Line::StunWrongAuth,
		Line::StunBadFingerprint,   Line::CsrcOverflow,
		Line::ExtensionPastEnd,     Line::PaddingPastPayload,
		Line::RtcpLengthLies,       Line::ServerUnknownTuple,
		Line::ServerWrongStun,      Line::ServerUnknownFragment,
		Line::StunUnknownMethod,    Line::StunLengthLies
	};

	// Lines of the good stream's first packet and of the association that the
	// peer's SCTP-shaped datagram starts.
	const std::vector<std::string> SetUpLines { "RTC::Producer::CreateRtpStream()",
																							"RTC::SctpAssociation::" };

	enum class From : uint8_t
	{
		STRANGER,
		PEER
	};

	// One hostile datagram and the lines its drop writes (none: silent).
	struct Hostile
	{
		std::string name;
		Bytes bytes;
		From from;
		std::vector<std::string> lines;
		// Handed to the transport and so counted as received by it.
		bool counted { true };
	};

	Bytes GoodPacket(uint16_t seq)
	{
		return RtpPacket(OpusPayloadType, seq, seq * 960u, GoodSsrc, GoodPayloadLength);
	}

	// What the two kinds of transport have in common: the worker at level
	// debug with every tag of the receive path, the router, the producer's
	// transport (made by the test), and the consumer on a plain transport
	// that sends to `receiver`.
	class HostileDatagramsProcess : public ::testing::Test
	{
	protected:
		HostileDatagramsProcess()
				: worker({ "--logLevel=debug", "--logTags=rtp", "--logTags=rtcp", "--logTags=srtp",
									 "--logTags=dtls", "--logTags=ice", "--logTags=sctp" })
		{
		}

		void SetUp() override
		{
			// The STUN requests are signed and the peer's SRTP is done here.
			Utils::Crypto::ClassInit();
			DepLibSRTP::ClassInit();

			ASSERT_TRUE(this->worker.AwaitRunning());
			ASSERT_NE(Accept(Method::WORKER_CREATE_ROUTER, "", CreateRouter("r1")), nullptr);
		}

		void TearDown() override
		{
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
			EXPECT_EQ(this->worker.Stderr(), "");

			this->srtpSend.reset();
			DepLibSRTP::ClassDestroy();
			Utils::Crypto::ClassDestroy();
		}

		// The peer's packet protected with its SRTP key.
		Bytes Protect(const Bytes& plain, bool rtcp = false) const
		{
			const uint8_t* data = plain.data();
			size_t len = plain.size();
			const bool done =
				rtcp ? this->srtpSend->EncryptRtcp(&data, &len) : this->srtpSend->EncryptRtp(&data, &len);

			EXPECT_TRUE(done);

			return { data, data + len };
		}

		std::shared_ptr<ReceivedMessage> Accept(
			Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			auto response = this->worker.Request(method, handlerId, body);

			EXPECT_TRUE(response && response->Accepted())
				<< (response ? response->Reason() : "no answer");

			return response && response->Accepted() ? response : nullptr;
		}

		// The producer on "in", and "out" with its consumer sending to the receiver.
		void ProduceAndConsume()
		{
			ASSERT_NE(
				Accept(
					Method::TRANSPORT_PRODUCE, "in",
					Produce("p1", Opus(GoodSsrc, OpusPayloadType), MappedSsrc)),
				nullptr);
			ASSERT_NE(
				Accept(
					Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1",
					CreatePlainTransport("out", PlainOptions {})),
				nullptr);
			ASSERT_NE(
				Accept(
					Method::PLAINTRANSPORT_CONNECT, "out", Connect({ "127.0.0.1", this->receiver.Port() })),
				nullptr);
			ASSERT_NE(
				Accept(
					Method::TRANSPORT_CONSUME, "out",
					Consume("c1", "p1", Opus(ConsumerSsrc, OpusPayloadType), MappedSsrc)),
				nullptr);
		}

		// Sends a datagram to the producer's transport and counts its bytes.
		void SendToIn(const PlainPeer& from, const Bytes& bytes, bool counted = true)
		{
			from.SendTo(this->inPort, bytes);
			this->bytesHanded += counted ? bytes.size() : 0u;
		}

		void SendHostile(const Hostile& hostile)
		{
			// Strangers take turns, so that several source ports are seen.
			const PlainPeer& from = hostile.from == From::PEER
																? this->peer
																: this->strangers[this->strangerTurn++ % this->strangers.size()];

			SendToIn(from, hostile.bytes, hostile.counted);

			for (const auto& line : hostile.lines)
			{
				++this->expectedLines[line];
			}
		}

		// Waits for the consumer's next RTP packet at the receiver, skipping its
		// RTCP. False when none came in time.
		bool AwaitForwarded(uint16_t& seq)
		{
			for (;;)
			{
				const auto datagram = this->receiver.Receive(std::chrono::milliseconds(2000));

				if (!datagram)
				{
					return false;
				}

				if (RTC::RTCP::Packet::IsRtcp(datagram->data(), datagram->size()))
				{
					continue;
				}

				if (datagram->size() < 12u)
				{
					return false;
				}

				const uint32_t ssrc = uint32_t { (*datagram)[8] } << 24 |
															uint32_t { (*datagram)[9] } << 16 |
															uint32_t { (*datagram)[10] } << 8 | (*datagram)[11];

				EXPECT_EQ(ssrc, ConsumerSsrc);
				// The good stream's payload after the header and whatever extensions
				// the producer added.
				const auto& bytes = *datagram;
				size_t offset = 12u + (4u * (bytes[0] & 0x0Fu));

				if ((bytes[0] & 0x10u) != 0u && offset + 4u <= bytes.size())
				{
					offset += 4u + (4u * ((size_t { bytes[offset + 2] } << 8) | bytes[offset + 3]));
				}

				EXPECT_EQ(bytes.size(), offset + GoodPayloadLength);
				EXPECT_EQ(bytes.back(), 0xABu);
				seq = static_cast<uint16_t>((*datagram)[2] << 8 | (*datagram)[3]);

				return true;
			}
		}

		// Runs the stream of StreamLength packets, each sent by `sendGood`, with
		// the hostile datagrams spread over it, each sent once before a good
		// packet. Every good packet must come out at the receiver, in order,
		// before the next step, so the worker never holds more than one step.
		void
		RunStream(const std::vector<Hostile>& hostiles, const std::function<void(uint16_t)>& sendGood)
		{
			ASSERT_LE(hostiles.size(), StreamLength);

			this->firstLog = this->worker.Logs().size();

			size_t next { 0u };
			std::optional<uint16_t> previous;

			for (size_t step { 0u }; step < StreamLength; ++step)
			{
				while (next < hostiles.size() && next * StreamLength <= step * hostiles.size())
				{
					SendHostile(hostiles[next++]);
				}

				sendGood(static_cast<uint16_t>(1000u + step));

				uint16_t seq { 0u };

				ASSERT_TRUE(AwaitForwarded(seq)) << "good packet " << step << " was not forwarded";

				if (previous)
				{
					EXPECT_EQ(seq, static_cast<uint16_t>(*previous + 1u)) << "step " << step;
				}

				previous = seq;
				++this->forwarded;
			}

			// Nothing else reaches the receiver.
			while (const auto datagram = this->receiver.Receive(std::chrono::milliseconds(100)))
			{
				EXPECT_TRUE(RTC::RTCP::Packet::IsRtcp(datagram->data(), datagram->size()))
					<< "unexpected datagram of " << datagram->size() << " bytes";
			}
		}

		// Log lines since the stream started that contain `text`. The channel
		// carries lines and responses in order: call after a response.
		size_t CountLines(const std::string& text) const
		{
			size_t count { 0u };
			const auto& logs = this->worker.Logs();

			for (size_t i { this->firstLog }; i < logs.size(); ++i)
			{
				count += logs[i].find(text) != std::string::npos ? 1u : 0u;
			}

			return count;
		}

		void CheckLines()
		{
			for (const auto& line : CountedLines)
			{
				EXPECT_EQ(CountLines(line), this->expectedLines[line]) << "\"" << line << "\"";
			}

			// Drops without a line stay silent: every other line of the phase comes
			// from the stream's set-up.
			const auto& logs = this->worker.Logs();

			for (size_t i { this->firstLog }; i < logs.size(); ++i)
			{
				const auto explains = [&logs, i](const std::string& text)
				{ return logs[i].find(text) != std::string::npos; };

				EXPECT_TRUE(
					std::any_of(CountedLines.begin(), CountedLines.end(), explains) ||
					std::any_of(SetUpLines.begin(), SetUpLines.end(), explains))
					<< "unexpected line: " << logs[i];
			}
		}

		// Stream counters of the producer and the consumer.
		void CheckStreamCounters(size_t goodPacketSize)
		{
			auto stats = Accept(Method::PRODUCER_GET_STATS, "p1");

			ASSERT_NE(stats, nullptr);

			const auto* producerStats = stats->Body<FBS::Producer::GetStatsResponse>()->stats();

			ASSERT_EQ(producerStats->size(), 1u);

			const auto* recv = producerStats->Get(0)->data_as_RecvStats();

			ASSERT_NE(recv, nullptr);
			EXPECT_EQ(recv->base()->data_as_BaseStats()->ssrc(), GoodSsrc);
			EXPECT_EQ(recv->packetCount(), StreamLength);
			EXPECT_EQ(recv->byteCount(), StreamLength * goodPacketSize);

			stats = Accept(Method::CONSUMER_GET_STATS, "c1");
			ASSERT_NE(stats, nullptr);

			const auto* consumerStats = stats->Body<FBS::Consumer::GetStatsResponse>()->stats();

			ASSERT_GE(consumerStats->size(), 1u);

			const auto* send = consumerStats->Get(0)->data_as_SendStats();

			ASSERT_NE(send, nullptr);
			EXPECT_EQ(send->base()->data_as_BaseStats()->ssrc(), ConsumerSsrc);
			EXPECT_EQ(send->packetCount(), StreamLength);
			EXPECT_EQ(this->forwarded, StreamLength);
		}

		// Every datagram handed to the producer's transport, and the good stream's
		// packets as its RTP.
		void CheckTransportCounters(const FBS::Transport::Stats* base, size_t goodPacketSize) const
		{
			ASSERT_NE(base, nullptr);
			EXPECT_EQ(base->bytesReceived(), this->bytesHanded);
			EXPECT_EQ(base->rtpBytesReceived(), StreamLength * goodPacketSize);
		}

		WorkerDriver worker;
		PlainPeer peer;
		std::array<PlainPeer, 3> strangers;
		size_t strangerTurn { 0u };
		PlainPeer receiver;
		uint16_t inPort { 0u };
		std::unique_ptr<RTC::SrtpSession> srtpSend;
		uint64_t bytesHanded { 0u };
		size_t firstLog { 0u };
		size_t forwarded { 0u };
		std::map<std::string, size_t> expectedLines;
	};

	// The producer's transport options with SCTP on, so that SCTP-shaped
	// datagrams reach an association.
	flatbuffers::Offset<FBS::Transport::Options> SctpBase(flatbuffers::FlatBufferBuilder& builder)
	{
		const auto streams = FBS::SctpParameters::CreateNumSctpStreams(builder, 1024u, 1024u);
		FBS::Transport::OptionsBuilder base(builder);

		base.add_enableSctp(true);
		base.add_numSctpStreams(streams);
		base.add_maxSctpMessageSize(262144u);

		return base.Finish();
	}

	WorkerDriver::RequestBodyBuilder
	CreateSctpPlainTransport(const std::string& id, bool srtp = false)
	{
		return [id, srtp](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto base = SctpBase(builder);
			const auto listenInfo = BuildListenInfo(builder, ListenInfo {});
			FBS::PlainTransport::PlainTransportOptionsBuilder plain(builder);

			plain.add_base(base);
			plain.add_listenInfo(listenInfo);
			plain.add_rtcpMux(true);

			if (srtp)
			{
				plain.add_enableSrtp(true);
				plain.add_srtpCryptoSuite(FBS::SrtpParameters::SrtpCryptoSuite::AES_CM_128_HMAC_SHA1_80);
			}

			const auto options = plain.Finish();

			return std::pair {
				Body::Router_CreatePlainTransportRequest,
				FBS::Router::CreateCreatePlainTransportRequestDirect(builder, id.c_str(), options).Union()
			};
		};
	}

	// On its own UDP socket, or on the server's sockets when `serverId` is given.
	WorkerDriver::RequestBodyBuilder
	CreateSctpWebRtcTransport(const std::string& id, const std::string& serverId)
	{
		return [id, serverId](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto base = SctpBase(builder);
			flatbuffers::Offset<FBS::WebRtcTransport::WebRtcTransportOptions> options;

			if (serverId.empty())
			{
				const auto infos = WebRtcTest::BuildListenInfos(builder, { WebRtcTest::Listen {} });
				const auto listen = FBS::WebRtcTransport::CreateListenSocketsDirect(builder, &infos);

				options = FBS::WebRtcTransport::CreateWebRtcTransportOptions(
					builder, base, FBS::WebRtcTransport::ListenMode::ListenSockets, listen.Union(), true,
					false, false, false, 30u);
			}
			else
			{
				const auto listen =
					FBS::WebRtcTransport::CreateListenServerDirect(builder, serverId.c_str());

				options = FBS::WebRtcTransport::CreateWebRtcTransportOptions(
					builder, base, FBS::WebRtcTransport::ListenMode::ListenServer, listen.Union(), true,
					false, false, false, 30u);
			}

			return std::pair {
				Body::Router_CreateWebRtcTransportRequest,
				FBS::Router::CreateCreateWebRtcTransportRequestDirect(builder, id.c_str(), options).Union()
			};
		};
	}

	// What a WebRTC server makes of the datagrams: it routes non-STUN data by
	// the sender's address alone, so strangers' never reach the transport, and
	// it hands STUN on without the transport counting it.
	void ThroughServer(std::vector<Hostile>& hostiles)
	{
		for (auto& hostile : hostiles)
		{
			const bool stun = RTC::ICE::StunPacket::IsStun(hostile.bytes.data(), hostile.bytes.size());

			if (stun)
			{
				hostile.counted = false;

				Bytes copy = hostile.bytes;
				const std::unique_ptr<RTC::ICE::StunPacket> packet(
					RTC::ICE::StunPacket::Parse(copy.data(), copy.size()));

				// Not parsed: the server tells and drops it. Without a USERNAME it
				// finds no transport.
				if (!packet)
				{
					hostile.lines.emplace_back(Line::ServerWrongStun);
				}
				else if (packet->GetUsername().empty())
				{
					hostile.lines = { Line::ServerUnknownFragment };
				}
			}
			else if (hostile.from == From::STRANGER && !hostile.bytes.empty())
			{
				hostile.counted = false;
				hostile.lines = { Line::ServerUnknownTuple };
			}
		}
	}

	// The remote DTLS role is client, so the worker is the server.
	WorkerDriver::RequestBodyBuilder ConnectAsDtlsClient(const std::string& sha256Fingerprint)
	{
		return [sha256Fingerprint](flatbuffers::FlatBufferBuilder& builder)
		{
			const std::vector<flatbuffers::Offset<FBS::WebRtcTransport::Fingerprint>> fingerprints {
				FBS::WebRtcTransport::CreateFingerprintDirect(
					builder, FBS::WebRtcTransport::FingerprintAlgorithm::SHA_256, sha256Fingerprint.c_str())
			};
			const auto dtlsParameters = FBS::WebRtcTransport::CreateDtlsParametersDirect(
				builder, &fingerprints, FBS::WebRtcTransport::DtlsRole::CLIENT);

			return std::pair {
				Body::WebRtcTransport_ConnectRequest,
				FBS::WebRtcTransport::CreateConnectRequest(builder, dtlsParameters).Union()
			};
		};
	}

	// Hostile datagrams that both kinds of transport drop without a line: too
	// short for anything, random bytes of every size up to the largest.
	std::vector<Hostile> SilentEverywhere()
	{
		std::vector<Hostile> hostiles;

		for (size_t len { 1u }; len <= 11u; ++len)
		{
			hostiles.push_back(
				{ "short " + std::to_string(len), HostileTest::Short(len), From::STRANGER, {} });
		}

		hostiles.push_back({ "short from the peer", HostileTest::Short(11u), From::PEER, {} });

		uint32_t seed { 1u };

		for (const size_t len : { 12u, 13u, 20u, 100u, 1500u, 9000u })
		{
			hostiles.push_back(
				{ "random " + std::to_string(len), HostileTest::Random(len, seed++), From::STRANGER, {} });
			hostiles.push_back({ "random from the peer " + std::to_string(len),
													 HostileTest::Random(len, seed++),
													 From::PEER,
													 {} });
		}

		hostiles.push_back({ "largest random",
												 HostileTest::Random(HostileTest::MaxUdpPayload, seed++),
												 From::STRANGER,
												 {} });
		hostiles.push_back({ "largest random from the peer",
												 HostileTest::Random(HostileTest::MaxUdpPayload, seed++),
												 From::PEER,
												 {} });

		return hostiles;
	}

	class HostileDatagramsPlain : public HostileDatagramsProcess
	{
	};

	// A WebRTC transport "in" whose peer has done ICE and DTLS as client and
	// holds its SRTP key, with the producer and the consumer made.
	class WebRtcPeerProcess : public HostileDatagramsProcess
	{
	protected:
		// On its own socket, or on the socket of a WebRTC server.
		void ConnectPeer(bool viaServer)
		{
			if (viaServer)
			{
				ASSERT_NE(
					Accept(
						Method::WORKER_CREATE_WEBRTC_SERVER, "",
						WebRtcTest::CreateWebRtcServer("s1", { WebRtcTest::Listen {} })),
					nullptr);
			}

			auto created = viaServer ? Accept(
																	 Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER, "r1",
																	 CreateSctpWebRtcTransport("in", "s1"))
															 : Accept(
																	 Method::ROUTER_CREATE_WEBRTC_TRANSPORT, "r1",
																	 CreateSctpWebRtcTransport("in", ""));

			ASSERT_NE(created, nullptr);

			const auto* dump = created->Body<FBS::WebRtcTransport::DumpResponse>();

			this->inPort = dump->iceCandidates()->Get(0)->port();
			this->usernameFragment = dump->iceParameters()->usernameFragment()->str();
			this->password = dump->iceParameters()->password()->str();

			DtlsSrtpClient dtls;

			ASSERT_NE(
				Accept(
					Method::WEBRTCTRANSPORT_CONNECT, "in", ConnectAsDtlsClient(dtls.Sha256Fingerprint())),
				nullptr);

			IceTest::Request binding;

			binding.username = this->usernameFragment + ":peer";
			binding.password = this->password;
			binding.useCandidate = true;
			// A server hands STUN to the transport without counting it.
			SendToIn(this->peer, IceTest::build(binding), !viaServer);

			ASSERT_TRUE(dtls.Handshake(
				[this](const Bytes& bytes) { SendToIn(this->peer, bytes); },
				[this](std::chrono::milliseconds timeout) { return this->peer.Receive(timeout); }));

			auto dtlsState =
				this->worker.AwaitNotification("in", Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE);

			ASSERT_NE(dtlsState, nullptr);
			dtlsState = this->worker.AwaitNotification("in", Event::WEBRTCTRANSPORT_DTLS_STATE_CHANGE);
			ASSERT_NE(dtlsState, nullptr);
			ASSERT_EQ(
				dtlsState->Notification()
					->body_as_WebRtcTransport_DtlsStateChangeNotification()
					->dtlsState(),
				FBS::WebRtcTransport::DtlsState::CONNECTED);

			this->srtpSend = std::make_unique<RTC::SrtpSession>(
				RTC::SrtpSession::Type::OUTBOUND, DtlsSrtpClient::Suite, dtls.ClientMasterKey().data(),
				DtlsSrtpClient::MasterLength);

			ProduceAndConsume();
		}

		std::string usernameFragment;
		std::string password;
	};

	class WebRtcPeerSrtp : public WebRtcPeerProcess
	{
	};

	class HostileDatagramsWebRtc : public WebRtcPeerProcess,
																 public ::testing::WithParamInterface<bool>
	{
	};
} // namespace

TEST_F(HostileDatagramsPlain, StreamIsUnaffectedAndEveryDropIsAccountedFor)
{
	auto created =
		Accept(Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreateSctpPlainTransport("in"));

	ASSERT_NE(created, nullptr);
	this->inPort = created->Body<FBS::PlainTransport::DumpResponse>()->tuple()->localPort();
	ASSERT_NE(
		Accept(Method::PLAINTRANSPORT_CONNECT, "in", Connect({ "127.0.0.1", this->peer.Port() })),
		nullptr);
	ProduceAndConsume();

	std::vector<Hostile> hostiles = SilentEverywhere();
	const auto add =
		[&hostiles](std::string name, Bytes bytes, From from, std::vector<std::string> lines) {
			hostiles.push_back({ std::move(name), std::move(bytes), from, std::move(lines) });
		};

	// Never handed to the transport, never counted.
	add("empty", {}, From::STRANGER, {});
	add("empty from the peer", {}, From::PEER, {});

	// No RTCP, RTP or SCTP: silent on a plain transport.
	add("STUN with bad integrity", HostileTest::StunBadIntegrity("abc:def"), From::STRANGER, {});
	add(
		"STUN with bad fingerprint", HostileTest::StunBadFingerprint("abc:def", "pw"), From::STRANGER,
		{});
	add("DTLS hello", HostileTest::DtlsHelloGarbage(), From::STRANGER, {});
	add("DTLS application data", HostileTest::DtlsForgedApplicationData(), From::PEER, {});
	add("DTLS alert", HostileTest::DtlsClearAlert(), From::PEER, {});
	add("largest DTLS record from the peer", HostileTest::DtlsLargest(), From::PEER, {});

	for (size_t len { 4u }; len <= 11u; ++len)
	{
		add(
			"short RTCP " + std::to_string(len), HostileTest::RtcpShortLying(len), From::STRANGER,
			{ Line::RtcpUnknownTuple });
	}

	add(
		"short RTCP from the peer", HostileTest::RtcpShortLying(8u), From::PEER,
		{ Line::RtcpLengthLies, Line::RtcpInvalid });
	add(
		"RTCP whose first length lies", HostileTest::RtcpFirstLies(), From::STRANGER,
		{ Line::RtcpUnknownTuple });
	add(
		"RTCP whose first length lies, from the peer", HostileTest::RtcpFirstLies(), From::PEER,
		{ Line::RtcpLengthLies, Line::RtcpInvalid });
	// The receiver report before the lie is taken.
	add(
		"RTCP whose second length lies, from the peer", HostileTest::RtcpSecondLies(GoodSsrc),
		From::PEER, { Line::RtcpLengthLies });

	for (const From from : { From::STRANGER, From::PEER })
	{
		add(
			"CSRC overflow", HostileTest::RtpCsrcOverflow(GoodSsrc), from,
			{ Line::CsrcOverflow, Line::RtpInvalid });
		add(
			"extension past the end", HostileTest::RtpExtensionPastEnd(GoodSsrc), from,
			{ Line::ExtensionPastEnd, Line::RtpInvalid });
		add(
			"padding past the payload", HostileTest::RtpPaddingPastPayload(GoodSsrc), from,
			{ Line::PaddingPastPayload, Line::RtpInvalid });
	}

	add(
		"RTP at the limits", HostileTest::RtpAtTheLimits(StraySsrc), From::STRANGER,
		{ Line::RtpUnknownTuple });
	add(
		"RTP at the limits from the peer", HostileTest::RtpAtTheLimits(StraySsrc), From::PEER,
		{ Line::NoProducer });
	add("largest RTP", HostileTest::RtpMaxSize(StraySsrc), From::STRANGER, { Line::RtpUnknownTuple });
	add(
		"largest RTP from the peer", HostileTest::RtpMaxSize(StraySsrc), From::PEER,
		{ Line::NoProducer });
	// The good stream's SSRC and next numbers, from elsewhere.
	add("spoofed good packet", GoodPacket(1001u), From::STRANGER, { Line::RtpUnknownTuple });
	add("SCTP garbage", HostileTest::SctpGarbage(), From::STRANGER, { Line::SctpUnknownTuple });
	// To the association, which drops it on its checksum.
	add("SCTP garbage from the peer", HostileTest::SctpGarbage(), From::PEER, {});

	RunStream(hostiles, [this](uint16_t seq) { SendToIn(this->peer, GoodPacket(seq)); });

	CheckStreamCounters(GoodPacket(0u).size());

	auto stats = Accept(Method::TRANSPORT_GET_STATS, "in");

	ASSERT_NE(stats, nullptr);
	CheckTransportCounters(
		stats->Body<FBS::PlainTransport::GetStatsResponse>()->base(), GoodPacket(0u).size());
	CheckLines();
}

// With SRTP, RTP and RTCP are dropped without a line until connect made both
// sessions; afterwards they must decrypt first, wherever they come from.
TEST_F(HostileDatagramsPlain, WithSrtpDropsFollowTheSessions)
{
	auto created =
		Accept(Method::ROUTER_CREATE_PLAIN_TRANSPORT, "r1", CreateSctpPlainTransport("in", true));

	ASSERT_NE(created, nullptr);
	this->inPort = created->Body<FBS::PlainTransport::DumpResponse>()->tuple()->localPort();

	const std::vector<Hostile> beforeConnect {
		{ "good packet", GoodPacket(1u), From::PEER, {} },
		{ "CSRC overflow", HostileTest::RtpCsrcOverflow(GoodSsrc), From::PEER, {} },
		{ "RTCP whose first length lies", HostileTest::RtcpFirstLies(), From::PEER, {} },
		{ "RTP at the limits", HostileTest::RtpAtTheLimits(StraySsrc), From::STRANGER, {} },
		{ "short RTCP", HostileTest::RtcpShortLying(8u), From::STRANGER, {} },
		// No SRTP for SCTP: it is judged by the tuple. Last, see below.
		{ "SCTP garbage",
			HostileTest::SctpGarbage(),
			From::STRANGER,
			{ "ignoring SCTP packet while not connected" } }
	};

	this->firstLog = this->worker.Logs().size();

	for (const auto& hostile : beforeConnect)
	{
		SendHostile(hostile);
	}

	// The last one's line tells that the socket has been read up to it.
	ASSERT_TRUE(this->worker.AwaitLog("ignoring SCTP packet while not connected"));

	auto stats = Accept(Method::TRANSPORT_GET_STATS, "in");

	ASSERT_NE(stats, nullptr);
	EXPECT_EQ(
		stats->Body<FBS::PlainTransport::GetStatsResponse>()->base()->bytesReceived(),
		this->bytesHanded);
	EXPECT_EQ(CountLines("ignoring SCTP packet while not connected"), 1u);
	// Nothing else: the SRTP drops are silent.
	EXPECT_EQ(this->worker.Logs().size(), this->firstLog + 1u);

	Bytes key(DtlsSrtpClient::MasterLength);

	for (size_t i { 0u }; i < key.size(); ++i)
	{
		key[i] = static_cast<uint8_t>(0x21u + i);
	}

	ASSERT_NE(
		Accept(
			Method::PLAINTRANSPORT_CONNECT, "in",
			Connect({ "127.0.0.1", this->peer.Port(), std::nullopt,
								FBS::SrtpParameters::SrtpCryptoSuite::AES_CM_128_HMAC_SHA1_80,
								Utils::String::Base64Encode(key.data(), key.size()).c_str() })),
		nullptr);
	this->srtpSend = std::make_unique<RTC::SrtpSession>(
		RTC::SrtpSession::Type::OUTBOUND, DtlsSrtpClient::Suite, key.data(), key.size());
	ProduceAndConsume();

	std::vector<Hostile> hostiles = SilentEverywhere();
	const auto add =
		[&hostiles](std::string name, Bytes bytes, From from, std::vector<std::string> lines) {
			hostiles.push_back({ std::move(name), std::move(bytes), from, std::move(lines) });
		};

	// Decryption comes before the tuple: strangers fail it too.
	for (const From from : { From::STRANGER, From::PEER })
	{
		add(
			"unprotected RTP at the limits", HostileTest::RtpAtTheLimits(StraySsrc), from,
			{ Line::SrtpUnprotect, Line::DecryptFailedParsed });
		add(
			"unprotected CSRC overflow", HostileTest::RtpCsrcOverflow(GoodSsrc), from,
			{ Line::SrtpUnprotect, Line::CsrcOverflow, Line::DecryptFailedInvalid });
		// The session's own line only.
		add("unprotected RTCP", HostileTest::RtcpFirstLies(), from, { Line::SrtcpUnprotect });
	}

	add(
		"unprotected good packet from the peer", GoodPacket(1001u), From::PEER,
		{ Line::SrtpUnprotect, Line::DecryptFailedParsed });
	add(
		"protected RTCP whose first length lies", Protect(HostileTest::RtcpFirstLies(), true),
		From::PEER, { Line::RtcpLengthLies, Line::RtcpInvalid });
	add(
		"protected RTP at the limits from the peer", Protect(HostileTest::RtpAtTheLimits(StraySsrc)),
		From::PEER, { Line::NoProducer });
	add(
		"protected padding past the payload from the peer",
		Protect(HostileTest::RtpPaddingPastPayload(StraySsrc - 1u)), From::PEER,
		{ Line::PaddingPastPayload, Line::RtpInvalid });

	RunStream(hostiles, [this](uint16_t seq) { SendToIn(this->peer, Protect(GoodPacket(seq))); });

	CheckStreamCounters(GoodPacket(0u).size());
	stats = Accept(Method::TRANSPORT_GET_STATS, "in");
	ASSERT_NE(stats, nullptr);
	CheckTransportCounters(
		stats->Body<FBS::PlainTransport::GetStatsResponse>()->base(), GoodPacket(0u).size());
	CheckLines();
}

TEST_P(HostileDatagramsWebRtc, StreamIsUnaffectedAndEveryDropIsAccountedFor)
{
	const bool viaServer = GetParam();

	ASSERT_NO_FATAL_FAILURE(ConnectPeer(viaServer));

	std::vector<Hostile> hostiles = SilentEverywhere();
	const auto add =
		[&hostiles](std::string name, Bytes bytes, From from, std::vector<std::string> lines) {
			hostiles.push_back({ std::move(name), std::move(bytes), from, std::move(lines) });
		};
	const std::string user = this->usernameFragment + ":peer";

	add("empty", {}, From::STRANGER, {});
	add("empty from the peer", {}, From::PEER, {});

	// STUN from anyone goes to the ICE server, which refuses these.
	add(
		"STUN with bad integrity", HostileTest::StunBadIntegrity(user), From::STRANGER,
		{ Line::StunWrongAuth });
	add(
		"STUN with bad fingerprint", HostileTest::StunBadFingerprint(user, this->password),
		From::STRANGER, { Line::StunBadFingerprint });
	add(
		"STUN whose length lies", HostileTest::StunLengthLies(user), From::STRANGER,
		{ Line::StunLengthLies });
	add(
		"STUN of an unknown method", HostileTest::StunOfKind(StunClass::REQUEST, 3u, user),
		From::STRANGER, { Line::StunUnknownMethod });
	// Neither asks for an answer.
	add(
		"STUN indication", HostileTest::StunOfKind(StunClass::INDICATION, 1u, user), From::STRANGER,
		{});
	add(
		"STUN success response", HostileTest::StunOfKind(StunClass::SUCCESS_RESPONSE, 1u),
		From::STRANGER, {});

	// DTLS from elsewhere is refused; from the peer, DTLS itself discards it.
	add("DTLS hello", HostileTest::DtlsHelloGarbage(), From::STRANGER, { Line::DtlsInvalidTuple });
	add(
		"DTLS application data", HostileTest::DtlsForgedApplicationData(), From::STRANGER,
		{ Line::DtlsInvalidTuple });
	add(
		"DTLS application data from the peer", HostileTest::DtlsForgedApplicationData(), From::PEER,
		{});
	add("DTLS hello from the peer", HostileTest::DtlsHelloGarbage(), From::PEER, {});
	add("DTLS alert in clear from the peer", HostileTest::DtlsClearAlert(), From::PEER, {});
	add(
		"largest DTLS record", HostileTest::DtlsLargest(), From::STRANGER, { Line::DtlsInvalidTuple });
	add("largest DTLS record from the peer", HostileTest::DtlsLargest(), From::PEER, {});
	add(
		"DTLS record whose length lies, from the peer", HostileTest::DtlsLengthLies(), From::PEER, {});

	// Neither STUN, RTCP, RTP nor DTLS (0x13 < 20).
	add("SCTP garbage", HostileTest::SctpGarbage(), From::STRANGER, {});
	add("SCTP garbage from the peer", HostileTest::SctpGarbage(), From::PEER, {});

	// RTCP: refused from elsewhere; from the peer it must decrypt first.
	for (size_t len { 4u }; len <= 11u; ++len)
	{
		add(
			"short RTCP " + std::to_string(len), HostileTest::RtcpShortLying(len), From::STRANGER,
			{ Line::RtcpInvalidTuple });
	}

	add(
		"RTCP whose first length lies", HostileTest::RtcpFirstLies(), From::STRANGER,
		{ Line::RtcpInvalidTuple });
	add(
		"unprotected RTCP from the peer", HostileTest::RtcpFirstLies(), From::PEER,
		{ Line::SrtcpUnprotect });
	add(
		"protected RTCP whose first length lies", Protect(HostileTest::RtcpFirstLies(), true),
		From::PEER, { Line::RtcpLengthLies, Line::RtcpInvalid });
	add(
		"protected RTCP whose second length lies", Protect(HostileTest::RtcpSecondLies(GoodSsrc), true),
		From::PEER, { Line::RtcpLengthLies });

	// RTP: refused from elsewhere; unprotected from the peer it fails to
	// decrypt; protected, the parser judges it.
	const std::vector<std::pair<std::string, Bytes>> malformed {
		{ "CSRC overflow", HostileTest::RtpCsrcOverflow(GoodSsrc) },
		{ "extension past the end", HostileTest::RtpExtensionPastEnd(GoodSsrc) },
		{ "padding past the payload", HostileTest::RtpPaddingPastPayload(GoodSsrc) }
	};

	for (const auto& [name, bytes] : malformed)
	{
		add(name, bytes, From::STRANGER, { Line::RtpInvalidTuple });
	}

	add(
		"unprotected CSRC overflow from the peer", HostileTest::RtpCsrcOverflow(GoodSsrc), From::PEER,
		{ Line::SrtpUnprotect, Line::CsrcOverflow, Line::DecryptFailedInvalid });
	add(
		"unprotected extension past the end from the peer", HostileTest::RtpExtensionPastEnd(GoodSsrc),
		From::PEER, { Line::SrtpUnprotect, Line::ExtensionPastEnd, Line::DecryptFailedInvalid });
	add(
		"unprotected padding past the payload from the peer",
		HostileTest::RtpPaddingPastPayload(GoodSsrc), From::PEER,
		{ Line::SrtpUnprotect, Line::PaddingPastPayload, Line::DecryptFailedInvalid });
	add(
		"protected padding past the payload from the peer",
		Protect(HostileTest::RtpPaddingPastPayload(StraySsrc - 1u)), From::PEER,
		{ Line::PaddingPastPayload, Line::RtpInvalid });
	add(
		"RTP at the limits", HostileTest::RtpAtTheLimits(StraySsrc), From::STRANGER,
		{ Line::RtpInvalidTuple });
	add(
		"unprotected RTP at the limits from the peer", HostileTest::RtpAtTheLimits(StraySsrc),
		From::PEER, { Line::SrtpUnprotect, Line::DecryptFailedParsed });
	add(
		"protected RTP at the limits from the peer", Protect(HostileTest::RtpAtTheLimits(StraySsrc)),
		From::PEER, { Line::NoProducer });
	add("largest RTP", HostileTest::RtpMaxSize(StraySsrc), From::STRANGER, { Line::RtpInvalidTuple });
	add(
		"unprotected largest RTP from the peer", HostileTest::RtpMaxSize(StraySsrc), From::PEER,
		{ Line::SrtpUnprotect, Line::DecryptFailedParsed });
	// The good stream's SSRC and next numbers without its key.
	add("spoofed good packet", Protect(GoodPacket(2000u)), From::STRANGER, { Line::RtpInvalidTuple });
	add(
		"unprotected good packet from the peer", GoodPacket(1001u), From::PEER,
		{ Line::SrtpUnprotect, Line::DecryptFailedParsed });

	if (viaServer)
	{
		ThroughServer(hostiles);
	}

	RunStream(hostiles, [this](uint16_t seq) { SendToIn(this->peer, Protect(GoodPacket(seq))); });

	CheckStreamCounters(GoodPacket(0u).size());

	auto stats = Accept(Method::TRANSPORT_GET_STATS, "in");

	ASSERT_NE(stats, nullptr);
	CheckTransportCounters(
		stats->Body<FBS::WebRtcTransport::GetStatsResponse>()->base(), GoodPacket(0u).size());
	CheckLines();

	// DTLS is still up: no state change since it connected.
	auto dump2 = Accept(Method::TRANSPORT_DUMP, "in");

	ASSERT_NE(dump2, nullptr);
	EXPECT_EQ(
		dump2->Body<FBS::WebRtcTransport::DumpResponse>()->dtlsState(),
		FBS::WebRtcTransport::DtlsState::CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(
	Sockets, HostileDatagramsWebRtc, ::testing::Values(false, true),
	[](const ::testing::TestParamInfo<bool>& param)
	{ return param.param ? "Server" : "OwnSockets"; });

// A packet of the stream that the producer cannot take (its payload type is
// none of the producer's) is dropped alone: the receiving SRTP session keeps
// the stream's state, rollover counter included, so what follows still
// decrypts.
TEST_F(WebRtcPeerSrtp, ADiscardedPacketKeepsTheStreamsSrtpState)
{
	ASSERT_NO_FATAL_FAILURE(ConnectPeer(false));

	// Across the wrap of the sequence number: the rollover counter becomes 1.
	uint16_t seq { 65530u };
	const auto sendAndAwait = [this, &seq](size_t count)
	{
		for (size_t i { 0u }; i < count; ++i, ++seq)
		{
			SendToIn(this->peer, Protect(GoodPacket(seq)));

			uint16_t forwardedSeq { 0u };

			ASSERT_TRUE(AwaitForwarded(forwardedSeq)) << "packet " << seq << " was not forwarded";
		}
	};

	sendAndAwait(12u);

	this->firstLog = this->worker.Logs().size();
	SendToIn(this->peer, Protect(RtpPacket(101u, seq++, 0u, GoodSsrc, GoodPayloadLength)));

	sendAndAwait(10u);

	ASSERT_NE(Accept(Method::TRANSPORT_DUMP, "in"), nullptr);
	EXPECT_EQ(CountLines("unknown payload type [payloadType:101]"), 1u);
	EXPECT_EQ(CountLines(Line::SrtpUnprotect), 0u);
}
