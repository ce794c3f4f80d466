// What a direct transport sends: every RTP packet, RTCP packet and data
// message becomes one notification on the channel at once, counted in the
// sent bytes (compound RTCP aside).

#include "rtc/transports/DirectTransport.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelSocket.hpp"
#include "rtc/routing/Router.hpp"
#include "rtc/routing/SimpleConsumer.hpp"
#include "rtc/rtcp/CompoundPacket.hpp"
#include "rtc/rtcp/Packet.hpp"
#include "rtc/rtcp/ReceiverReport.hpp"
#include "tests/TestLoop.hpp"
#include "tests/channel/ChannelHost.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/rtp/PacketHelpers.hpp"

namespace
{
	// The send operations, which the transport base calls, opened to the test.
	class OpenDirectTransport : public RTC::DirectTransport
	{
	public:
		using RTC::DirectTransport::DirectTransport;
		using RTC::DirectTransport::SendMessage;
		using RTC::DirectTransport::SendRtcpCompoundPacket;
		using RTC::DirectTransport::SendRtcpPacket;
		using RTC::DirectTransport::SendRtpPacket;
	};

	// Only its id matters here.
	RTC::SimpleConsumer* NewConsumer(RTC::Shared* shared, const std::string& consumerId)
	{
		// The consumer's id is the only option that reaches the transport's output: it becomes the
		// handlerId of the RTP notification that the first test checks.
		auto options = ConsumeRequests::Opus();

		options.consumerId = consumerId;

		// The caller owns the returned consumer; the RTP test wraps it in a unique_ptr straight
		// away.
		return new RTC::SimpleConsumer(
			shared, consumerId, "p1", nullptr, ConsumeRequests::Request(options).Get());
	}

	// Every override is empty, so a message reaches the channel only through the transport's own
	// SendMessage; the id given here is the handlerId that notification must carry.
	class NamedDataConsumer : public RTC::DataConsumer
	{
	public:
		explicit NamedDataConsumer(const std::string& dataConsumerId)
				: RTC::DataConsumer(dataConsumerId)
		{
		}

		void TransportConnected() override {}
		void TransportDisconnected() override {}
		void DataProducerPaused() override {}
		void DataProducerResumed() override {}
		void DataProducerClosed() override {}
		void SendMessage(
			const uint8_t* /*msg*/, size_t /*len*/, uint32_t /*ppid*/,
			std::vector<uint16_t>& /*subchannels*/, std::optional<uint16_t> /*requiredSubchannel*/,
			const std::function<void(bool, bool)>* /*onDone*/) override
		{
		}
	};

	// Frames the transport writes to the channel are collected by `host`; `seen` counts how many
	// of them earlier checks have already consumed.
	class DirectTransport : public LoopTest
	{
	protected:
		void SetUp() override
		{
			LoopTest::SetUp();

			// The socket reads and writes through the host's callbacks, so each notification shows
			// up as a frame in host.Frames().
			this->channel = std::make_unique<Channel::ChannelSocket>(
				ChannelHost::Read, &this->host, ChannelHost::Write, &this->host);
			// The notifier writes to that channel, which is how a send by the transport becomes a
			// captured frame.
			this->shared = std::make_unique<RTC::Shared>(
				std::make_unique<ChannelMessageRegistrator>(),
				std::make_unique<Channel::ChannelNotifier>(this->channel.get()));
			this->router = std::make_unique<RTC::Router>(this->shared.get(), "r1", nullptr);

			flatbuffers::FlatBufferBuilder builder;
			FBS::Transport::OptionsBuilder base(builder);

			base.add_direct(true);

			const auto baseOffset = base.Finish();

			builder.Finish(FBS::DirectTransport::CreateDirectTransportOptions(builder, baseOffset));

			this->transport = std::make_unique<OpenDirectTransport>(
				this->shared.get(), "t1", this->router.get(),
				flatbuffers::GetRoot<FBS::DirectTransport::DirectTransportOptions>(
					builder.GetBufferPointer()));
		}

		// Objects are released in the reverse order of SetUp, so each one goes before the objects
		// it was built on; the channel is closed before it is freed.
		void TearDown() override
		{
			this->transport.reset();
			this->router.reset();
			this->shared.reset();
			this->channel->Close();
			this->channel.reset();

			LoopTest::TearDown();
		}

		// Serializes the transport's stats into a fresh builder and reads back only the base
		// bytesSent counter.
		uint64_t BytesSent()
		{
			flatbuffers::FlatBufferBuilder builder;

			builder.Finish(this->transport->FillBufferStats(builder));

			return flatbuffers::GetRoot<FBS::DirectTransport::GetStatsResponse>(
							 builder.GetBufferPointer())
				->base()
				->bytesSent();
		}

		// The data vector of the only notification sent since the last call.
		std::vector<uint8_t> OnlyNotification(
			const std::string& handlerId, FBS::Notification::Event event, FBS::Notification::Body type)
		{
			// Exactly one new frame must have arrived since the last call. On any other count the
			// method returns an empty vector, so the caller's comparison fails instead of reading
			// the wrong frame.
			const auto frames = this->host.Frames();

			EXPECT_EQ(frames.size(), this->seen + 1u);

			if (frames.size() != this->seen + 1u)
			{
				return {};
			}

			const auto* notification = frames.back()->Notification();

			// `seen` is advanced before the field checks, so a failed check here does not make
			// later calls look at this frame again.
			this->seen = frames.size();

			EXPECT_NE(notification, nullptr);
			EXPECT_EQ(notification->handlerId()->str(), handlerId);
			EXPECT_EQ(notification->event(), event);
			EXPECT_EQ(notification->body_type(), type);

			const flatbuffers::Vector<uint8_t>* data { nullptr };

			switch (type)
			{
				case FBS::Notification::Body::Consumer_RtpNotification:
					data = notification->body_as_Consumer_RtpNotification()->data();
					break;
				case FBS::Notification::Body::DirectTransport_RtcpNotification:
					data = notification->body_as_DirectTransport_RtcpNotification()->data();
					break;
				case FBS::Notification::Body::DataConsumer_MessageNotification:
					data = notification->body_as_DataConsumer_MessageNotification()->data();
					break;
				// Any other body type counts as a failure and yields an empty vector.
				default:
					ADD_FAILURE() << "unexpected body";
					return {};
			}

			return { data->begin(), data->end() };
		}

		ChannelHost host;
		std::unique_ptr<Channel::ChannelSocket> channel;
		std::unique_ptr<RTC::Shared> shared;
		std::unique_ptr<RTC::Router> router;
		std::unique_ptr<OpenDirectTransport> transport;
		size_t seen { 0u };
	};
} // namespace

TEST_F(DirectTransport, RtpGoesOutUnderTheConsumerId)
{
	std::unique_ptr<RTC::SimpleConsumer> consumer(NewConsumer(this->shared.get(), "c1"));
	PacketHelpers::Storage storage;
	const auto bytes = PacketHelpers::Concat({ PacketHelpers::Header(), { 1, 2, 3, 4, 5 } });
	auto packet = PacketHelpers::Parse(storage, bytes);
	std::vector<bool> results;

	// Each callback appends its flag to `results` in call order; the final check expects true for
	// this send and false for the one without a consumer.
	this->transport->SendRtpPacket(
		consumer.get(), packet.get(),
		new std::function<void(bool)>([&results](bool sent) { results.push_back(sent); }));

	EXPECT_EQ(
		OnlyNotification(
			"c1", FBS::Notification::Event::CONSUMER_RTP,
			FBS::Notification::Body::Consumer_RtpNotification),
		bytes);
	// The counter holds the whole packet: the helper header plus the five payload bytes.
	EXPECT_EQ(BytesSent(), bytes.size());

	// A packet of no consumer (probation) cannot be addressed: refused, not counted.
	this->transport->SendRtpPacket(
		nullptr, packet.get(),
		new std::function<void(bool)>([&results](bool sent) { results.push_back(sent); }));

	// The frame count has not moved past `seen`, so the refused packet produced no notification.
	EXPECT_EQ(this->host.Frames().size(), this->seen);
	EXPECT_EQ(BytesSent(), bytes.size());
	EXPECT_EQ(results, (std::vector<bool> { true, false }));
}

TEST_F(DirectTransport, RtcpAndMessages)
{
	// A single packet (a key-frame request of a producer) counts in the sent
	// bytes.
	const std::vector<uint8_t> pli { 0x81, 206,  0x00, 0x02, 0x11, 0x22,
																	 0x33, 0x44, 0x55, 0x66, 0x77, 0x88 };
	std::unique_ptr<RTC::RTCP::Packet> single(RTC::RTCP::Packet::Parse(pli.data(), pli.size()));

	// The rest of the test depends on the parsed packet, so a parse failure stops it here.
	ASSERT_NE(single, nullptr);

	this->transport->SendRtcpPacket(single.get());

	EXPECT_EQ(
		OnlyNotification(
			"t1", FBS::Notification::Event::DIRECTTRANSPORT_RTCP,
			FBS::Notification::Body::DirectTransport_RtcpNotification),
		pli);
	// The counter now equals the twelve bytes of that packet.
	EXPECT_EQ(BytesSent(), pli.size());

	// A compound goes out whole but is not counted.
	RTC::RTCP::CompoundPacket compound;
	auto* report = new RTC::RTCP::ReceiverReport();

	report->SetSsrc(0x01020304u);
	compound.AddReceiverReport(report);

	this->transport->SendRtcpCompoundPacket(&compound);

	const auto serialized = OnlyNotification(
		"t1", FBS::Notification::Event::DIRECTTRANSPORT_RTCP,
		FBS::Notification::Body::DirectTransport_RtcpNotification);

	// The notification carries the compound exactly as serialized, at its full reported size.
	EXPECT_EQ(serialized.size(), compound.GetSize());
	// The length guard keeps the index below within bounds.
	ASSERT_GE(serialized.size(), 12u);
	// Byte 1 of an RTCP packet is its type, and 201 is the receiver report type in RFC 3550.
	EXPECT_EQ(serialized[1], 201u);
	// The counter is unchanged from the single packet's size, so the compound was not counted.
	EXPECT_EQ(BytesSent(), pli.size());

	// A message carries its payload protocol id and counts.
	NamedDataConsumer dataConsumer("dc1");
	const std::vector<uint8_t> message { 'h', 'e', 'l', 'l', 'o' };
	std::vector<std::pair<bool, bool>> results;

	// The payload protocol id 51 is passed through unchanged, as the ppid check below confirms.
	this->transport->SendMessage(
		&dataConsumer, message.data(), message.size(), 51u,
		new std::function<void(bool, bool)>([&results](bool sent, bool full)
																				{ results.emplace_back(sent, full); }));

	EXPECT_EQ(
		OnlyNotification(
			"dc1", FBS::Notification::Event::DATACONSUMER_MESSAGE,
			FBS::Notification::Body::DataConsumer_MessageNotification),
		message);
	EXPECT_EQ(
		this->host.Frames().back()->Notification()->body_as_DataConsumer_MessageNotification()->ppid(),
		51u);
	// The callback ran once, with sent true and the second flag false.
	EXPECT_EQ(results, (std::vector<std::pair<bool, bool>> { { true, false } }));
	// The counter is now 12 + 5 = 17: the single RTCP packet plus the message, with the compound
	// still left out.
	EXPECT_EQ(BytesSent(), pli.size() + message.size());
}
