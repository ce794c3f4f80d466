// What a plain transport in this process sends, and when it refuses: RTP and
// RTCP to the connected peer, nothing before it is connected, RTCP counted
// but not sent while no RTCP end is known, and, with SRTP and comedia, no
// media at all when SCTP connected the transport before the SRTP sessions
// exist.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelSocket.hpp"
#include "rtc/routing/Router.hpp"
#include "rtc/rtcp/Packet.hpp"
#include "rtc/transports/PlainTransport.hpp"
#include "tests/TestLoop.hpp"
#include "tests/channel/ChannelHost.hpp"
#include "tests/rtc/rtp/PacketHelpers.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"

namespace
{
	// The operations the transport base calls, opened to the test.
	class OpenPlainTransport : public RTC::PlainTransport
	{
	public:
		using RTC::PlainTransport::IsConnected;
		using RTC::PlainTransport::PlainTransport;
		using RTC::PlainTransport::SendRtcpPacket;
		using RTC::PlainTransport::SendRtpPacket;
	};

	class PlainTransportSend : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();

			this->channel = std::make_unique<Channel::ChannelSocket>(
				ChannelHost::Read, &this->host, ChannelHost::Write, &this->host);
			this->shared = std::make_unique<RTC::Shared>(
				std::make_unique<ChannelMessageRegistrator>(),
				std::make_unique<Channel::ChannelNotifier>(this->channel.get()));
			this->router = std::make_unique<RTC::Router>(this->shared.get(), "r1", nullptr);
		}

		void TearDown() override
		{
			this->transport.reset();
			this->router.reset();
			this->shared.reset();
			this->channel->Close();
			this->channel.reset();

			LoopTest::TearDown();
		}

		void Create(const PlainTest::PlainOptions& options)
		{
			flatbuffers::FlatBufferBuilder builder;
			const auto body = PlainTest::CreatePlainTransport("t1", options)(builder);

			builder.Finish(body.second);

			const auto* request =
				flatbuffers::GetRoot<FBS::Router::CreatePlainTransportRequest>(builder.GetBufferPointer());

			this->transport = std::make_unique<OpenPlainTransport>(
				this->shared.get(), "t1", this->router.get(), request->options());
		}

		uint16_t LocalPort()
		{
			flatbuffers::FlatBufferBuilder builder;

			builder.Finish(this->transport->FillBuffer(builder));

			return flatbuffers::GetRoot<FBS::PlainTransport::DumpResponse>(builder.GetBufferPointer())
				->tuple()
				->localPort();
		}

		uint64_t BytesSent()
		{
			flatbuffers::FlatBufferBuilder builder;

			builder.Finish(this->transport->FillBufferStats(builder));

			return flatbuffers::GetRoot<FBS::PlainTransport::GetStatsResponse>(builder.GetBufferPointer())
				->base()
				->bytesSent();
		}

		// Runs the loop until the peer has a datagram.
		std::vector<uint8_t> AwaitDatagram(const PlainTest::PlainPeer& peer)
		{
			std::optional<std::vector<uint8_t>> datagram;

			EXPECT_TRUE(this->RunUntil(
				[&]
				{
					datagram = peer.Receive(std::chrono::milliseconds(0));

					return datagram.has_value();
				}));

			return datagram.value_or(std::vector<uint8_t> {});
		}

		void SendRtp(RTC::RTP::Packet* packet, std::vector<bool>& results)
		{
			this->transport->SendRtpPacket(
				nullptr, packet,
				new std::function<void(bool)>([&results](bool sent) { results.push_back(sent); }));
		}

		ChannelHost host;
		std::unique_ptr<Channel::ChannelSocket> channel;
		std::unique_ptr<RTC::Shared> shared;
		std::unique_ptr<RTC::Router> router;
		std::unique_ptr<OpenPlainTransport> transport;
	};

	const std::vector<uint8_t> Pli { 0x81, 206,  0x00, 0x02, 0x11, 0x22,
																	 0x33, 0x44, 0x55, 0x66, 0x77, 0x88 };
} // namespace

TEST_F(PlainTransportSend, ComediaSendsToTheLearntPeerOnly)
{
	PlainTest::PlainOptions options;

	options.comedia = true;
	options.rtcpMux = false;
	Create(options);

	PacketHelpers::Storage storage;
	const auto bytes = PacketHelpers::Concat({ PacketHelpers::Header(), { 1, 2, 3, 4, 5 } });
	auto packet = PacketHelpers::Parse(storage, bytes);
	std::unique_ptr<RTC::RTCP::Packet> pli(RTC::RTCP::Packet::Parse(Pli.data(), Pli.size()));
	std::vector<bool> results;

	// Not connected: refused and not counted.
	SendRtp(packet.get(), results);
	this->transport->SendRtcpPacket(pli.get());
	EXPECT_EQ(results, (std::vector<bool> { false }));
	EXPECT_EQ(BytesSent(), 0u);

	PlainTest::PlainPeer peer;

	peer.SendTo(LocalPort(), PlainTest::RtpPacket(100u, 1u, 1u, 1234u));
	ASSERT_TRUE(this->RunUntil([&] { return this->transport->IsConnected(); }));

	SendRtp(packet.get(), results);
	EXPECT_EQ(AwaitDatagram(peer), bytes);
	EXPECT_EQ(results, (std::vector<bool> { false, true }));

	// No RTCP end learnt yet: counted as sent, yet nothing leaves.
	this->transport->SendRtcpPacket(pli.get());
	EXPECT_EQ(BytesSent(), bytes.size() + Pli.size());
	// Sends complete at once on the loopback, so nothing can be on its way.
	EXPECT_FALSE(peer.Receive(std::chrono::milliseconds(0)).has_value());
}

TEST_F(PlainTransportSend, SrtpComediaConnectedBySctpRefusesMediaUntilConnect)
{
	PlainTest::PlainOptions options;

	options.comedia = true;
	options.enableSrtp = true;
	options.srtpCryptoSuite = FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_128_GCM;
	Create(options);

	PlainTest::PlainPeer peer;
	const std::vector<uint8_t> sctp { 0x13, 0x88, 0x13, 0x88, 0, 0, 0, 0, 0, 0, 0, 0 };

	peer.SendTo(LocalPort(), sctp);
	ASSERT_TRUE(this->RunUntil([&] { return this->transport->IsConnected(); }));

	PacketHelpers::Storage storage;
	auto packet =
		PacketHelpers::Parse(storage, PacketHelpers::Concat({ PacketHelpers::Header(), { 1, 2, 3 } }));
	std::unique_ptr<RTC::RTCP::Packet> pli(RTC::RTCP::Packet::Parse(Pli.data(), Pli.size()));
	std::vector<bool> results;

	SendRtp(packet.get(), results);
	this->transport->SendRtcpPacket(pli.get());

	EXPECT_EQ(results, (std::vector<bool> { false }));
	EXPECT_EQ(BytesSent(), 0u);
	EXPECT_FALSE(peer.Receive(std::chrono::milliseconds(0)).has_value());
}
