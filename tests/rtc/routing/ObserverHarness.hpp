#pragma once

// What the observer tests share: a router with its own registry whose
// notifications are captured, the test clock, producers of either kind and
// audio packets carrying a level. Producers made here must go before the
// fixture's end.
//
//   class AudioLevelObserver : public ObserverTest {};
//   auto producer = MakeProducer("p1", RTC::Media::Kind::AUDIO);
//   auto packet = AudioPacket(30);   // -30 dBov
//   observer->ReceiveRtpPacket(producer.get(), packet.packet.get());

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/ChannelSocket.hpp"
#include "rtc/routing/Media.hpp"
#include "rtc/routing/Producer.hpp"
#include "rtc/routing/Router.hpp"
#include "tests/TestClock.hpp"
#include "tests/TestLoop.hpp"
#include "tests/channel/ChannelHost.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"
#include "tests/rtc/rtp/PacketHelpers.hpp"

namespace ObserverHarness
{
	// A packet of one byte of payload whose audio-level extension (id 6) holds
	// `level` in -dBov.
	struct AudioPacket
	{
		explicit AudioPacket(uint8_t level, bool voice = true)
		{
			const auto bytes =
				PacketHelpers::Concat({ PacketHelpers::Header(0x90),
																{ 0xBE, 0xDE, 0x00, 0x01, 0x60,
																	static_cast<uint8_t>((voice ? 0x80 : 0x00) | level), 0x00, 0x00 },
																{ 0xAA } });

			this->packet = PacketHelpers::Parse(this->storage, bytes);
			this->packet->AssignExtensionIds(PacketHelpers::ForwardedIds());
		}

		PacketHelpers::Storage storage;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};
} // namespace ObserverHarness

class ObserverTest : public LoopTest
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
		this->router.reset();
		this->shared.reset();
		this->channel->Close();
		this->channel.reset();

		LoopTest::TearDown();
	}

	// A real producer, Opus or VP8, on a transport that listens to nothing.
	std::unique_ptr<RTC::Producer>
	MakeProducer(const std::string& producerId, RTC::Media::Kind kind, bool paused = false)
	{
		auto description =
			kind == RTC::Media::Kind::AUDIO ? ProducerHelpers::OpusAudio() : ProducerHelpers::Vp8Video();

		description.paused = paused;

		return ProducerHelpers::Make(
			this->shared.get(), producerId, description, &this->producerListener);
	}

	// The notifications sent since the last call, in order.
	std::vector<std::shared_ptr<ReceivedMessage>> TakeNotifications()
	{
		const auto frames = this->host.Frames();
		std::vector<std::shared_ptr<ReceivedMessage>> notifications;

		for (size_t i = this->seen; i < frames.size(); ++i)
		{
			if (frames[i]->Notification())
			{
				notifications.push_back(frames[i]);
			}
		}

		this->seen = frames.size();

		return notifications;
	}

	TestClock clock;
	ChannelHost host;
	std::unique_ptr<Channel::ChannelSocket> channel;
	std::unique_ptr<RTC::Shared> shared;
	std::unique_ptr<RTC::Router> router;
	ProducerHelpers::NullListener producerListener;
	size_t seen { 0u };
};
