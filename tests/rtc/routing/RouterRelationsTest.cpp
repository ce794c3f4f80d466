// The router's relation maps and fan-out, driven in-process through the
// interface its transports report on: consumers see each packet in turn with
// their own MID, one stored copy serves the whole fan-out, observers come
// after every consumer, and closing a producer walks its consumers.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/routing/Producer.hpp"
#include "rtc/routing/Router.hpp"
#include "rtc/routing/RtpObserver.hpp"
#include "rtc/routing/SimpleConsumer.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/TestLoop.hpp"
#include "tests/rtc/routing/ConsumeRequests.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"
#include "tests/rtc/routing/RoutingHost.hpp"
#include "tests/rtc/rtp/PacketHelpers.hpp"
#include "worker/QuorvelError.hpp"
// Last: see the header.
#include "tests/DeathTest.hpp"

namespace
{
	// A real producer (video, no streams yet) on a transport that listens to
	// nothing.
	struct TestProducer
	{
		TestProducer(RTC::Shared* shared, const std::string& producerId, bool paused)
		{
			auto description = ProducerHelpers::Vp8Video();

			description.paused = paused;
			this->producer = ProducerHelpers::Make(shared, producerId, description, &this->listener);
		}

		RTC::Producer* get() const { return this->producer.get(); }

		ProducerHelpers::NullListener listener;
		std::unique_ptr<RTC::Producer> producer;
	};

	// Every call the router makes on consumers and observers, in order.
	using Journal = std::vector<std::string>;

	// The transport's part when a consumer's producer closes: the consumer
	// reports here and is forgotten by the router.
	class TestTransport : public RTC::Consumer::Listener
	{
	public:
		TestTransport(RTC::Router* owner, Journal* log) : router(owner), journal(log) {}

		void OnConsumerSendRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* /*packet*/) override
		{
		}
		void OnConsumerRetransmitRtpPacket(
			RTC::Consumer* /*consumer*/, RTC::RTP::Packet* /*packet*/) override
		{
		}
		void OnConsumerKeyFrameRequested(RTC::Consumer* /*consumer*/, uint32_t /*mappedSsrc*/) override
		{
		}
		void OnConsumerNeedBitrateChange(RTC::Consumer* /*consumer*/) override {}
		void OnConsumerNeedZeroBitrate(RTC::Consumer* /*consumer*/) override {}
		void OnConsumerProducerClosed(RTC::Consumer* consumer) override
		{
			this->journal->push_back(consumer->id + " producer closed");
			this->router->OnTransportConsumerProducerClosed(nullptr, consumer);
		}

	private:
		RTC::Router* router;
		Journal* journal;
	};

	// A simple consumer that notes what the router hands it instead of sending.
	class TestConsumer : public RTC::SimpleConsumer
	{
	public:
		TestConsumer(
			RTC::Shared* services, const std::string& consumerId, const std::string& consumedId,
			const std::string& mid, bool storesPackets, TestTransport* transport, Journal* log)
				: RTC::SimpleConsumer(
						services, consumerId, consumedId, transport, RequestWithMid(consumerId, mid).Get()),
					stores(storesPackets), journal(log)
		{
		}

		// Always forwarding, so that pauses and resumes reach it.
		bool IsActive() const override { return true; }
		void ProducerRtpStream(RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint32_t /*mappedSsrc*/) override
		{
			Note("stream");
		}
		void SendRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket) override
		{
			std::string mid;

			packet->ReadMid(mid);
			Note("rtp mid=" + mid + (sharedPacket.HasPacket() ? " shared" : ""));

			if (this->stores && !sharedPacket.HasPacket())
			{
				sharedPacket.Assign(packet);
			}

			// As a retransmission buffer does: the copy lives as long as a holder.
			this->kept = sharedPacket;
			this->stored = sharedPacket.GetPacket();

			// A faulty consumer that does not restore what it rewrote.
			if (this->breaksPacket)
			{
				packet->SetSequenceNumber(packet->GetSequenceNumber() + 1u);
			}
		}
		void NeedWorstRemoteFractionLost(uint32_t /*mappedSsrc*/, uint8_t& worst) override
		{
			worst = std::max<uint8_t>(worst, this->fractionLost);
		}
		const std::vector<uint8_t>* Scores() const { return this->producerRtpStreamScores; }

	protected:
		void UserOnPaused() override
		{
			Note(std::string("paused") + (this->producerRtpStreamScores ? " after scores" : ""));
		}
		void UserOnResumed() override { Note("resumed"); }

	private:
		static ConsumeRequests::Request
		RequestWithMid(const std::string& consumerId, const std::string& mid)
		{
			auto options = ConsumeRequests::Opus();

			options.consumerId = consumerId;
			options.mid = mid;

			return ConsumeRequests::Request(options);
		}

		void Note(const std::string& what) { this->journal->push_back(this->id + " " + what); }

	public:
		bool stores;
		bool breaksPacket { false };
		uint8_t fractionLost { 0u };
		RTC::RTP::SharedPacket kept;
		RTC::RTP::Packet* stored { nullptr };

	private:
		Journal* journal;
	};

	class TestObserver : public RTC::RtpObserver
	{
	public:
		TestObserver(const std::string& observerId, Journal* log)
				: RTC::RtpObserver(nullptr, observerId, nullptr), journal(log)
		{
		}

		void AddProducer(RTC::Producer* /*producer*/) override {}
		void RemoveProducer(RTC::Producer* producer) override { Note("remove " + producer->id); }
		void ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* /*packet*/) override
		{
			Note("rtp " + producer->id);
		}
		void ProducerPaused(RTC::Producer* producer) override { Note("paused " + producer->id); }
		void ProducerResumed(RTC::Producer* producer) override { Note("resumed " + producer->id); }

	protected:
		void Paused() override {}
		void Resumed() override {}

	private:
		void Note(const std::string& what) { this->journal->push_back(this->id + " " + what); }

		Journal* journal;
	};

	// The router's dump as sorted maps of ids.
	struct Relations
	{
		std::map<std::string, std::vector<std::string>> producerConsumers;
		std::map<std::string, std::string> consumerProducer;
		std::map<std::string, std::vector<std::string>> producerObservers;

		bool operator==(const Relations& other) const = default;
	};

	Relations relationsOf(const RTC::Router& router)
	{
		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(router.FillBuffer(builder));

		const auto* dump = flatbuffers::GetRoot<FBS::Router::DumpResponse>(builder.GetBufferPointer());
		Relations relations;

		const auto lists = [](const auto* entries, auto& into)
		{
			for (const auto* entry : *entries)
			{
				std::vector<std::string> values;

				for (const auto* value : *entry->values())
				{
					values.push_back(value->str());
				}

				std::sort(values.begin(), values.end());
				into[entry->key()->str()] = values;
			}
		};

		lists(dump->mapProducerIdConsumerIds(), relations.producerConsumers);
		lists(dump->mapProducerIdObserverIds(), relations.producerObservers);

		for (const auto* entry : *dump->mapConsumerIdProducerId())
		{
			relations.consumerProducer[entry->key()->str()] = entry->value()->str();
		}

		return relations;
	}

	// A router whose consumers report to one transport; consumers emit their
	// producer events on the channel.
	struct Fixture
	{
		Fixture()
				: router(&this->routing.shared, "r1", nullptr), transport(&this->router, &this->journal)
		{
		}

		RoutingHost routing;
		RTC::Router router;
		Journal journal;
		TestTransport transport;
	};

	class RouterRelations : public LoopTest
	{
	};

	// A packet whose MID extension (id 1) holds "m0" and has room for 2 bytes.
	struct MidPacket
	{
		MidPacket()
		{
			const auto bytes = PacketHelpers::Concat({ PacketHelpers::Header(0x90),
																								 { 0xBE, 0xDE, 0x00, 0x01, 0x11, 'm', '0', 0x00 },
																								 { 0xAA } });

			this->packet = PacketHelpers::Parse(this->storage, bytes);

			RTC::RTP::HeaderExtensionIds ids;

			ids.mid = 1u;
			this->packet->AssignExtensionIds(ids);
		}

		PacketHelpers::Storage storage;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};
} // namespace

TEST_F(RouterRelations, FanOutSharesOneStoredCopy)
{
	Fixture f;
	TestProducer producer(&f.routing.shared, "p1", false);
	// Both keep packets for retransmission; whichever comes first in the
	// (unordered) set stores the copy.
	TestConsumer first(&f.routing.shared, "c1", "p1", "c1", true, &f.transport, &f.journal);
	TestConsumer second(&f.routing.shared, "c2", "p1", "c2", true, &f.transport, &f.journal);
	TestObserver observer("o1", &f.journal);

	f.router.OnTransportNewProducer(nullptr, producer.get());
	f.router.OnTransportNewConsumer(nullptr, &first, "p1");
	f.router.OnTransportNewConsumer(nullptr, &second, "p1");
	f.router.OnRtpObserverAddProducer(&observer, producer.get());

	EXPECT_EQ(
		relationsOf(f.router),
		(Relations {
			{ { "p1", { "c1", "c2" } } }, { { "c1", "p1" }, { "c2", "p1" } }, { { "p1", { "o1" } } } }));
	// A consumer learns the producer's scores when it is wired.
	EXPECT_EQ(first.Scores(), producer.get()->GetRtpStreamScores());

	const RTC::RTP::Packet* previousCopy { nullptr };

	for (int fanOut = 0; fanOut < 2; ++fanOut)
	{
		SCOPED_TRACE(fanOut);

		f.journal.clear();

		MidPacket packet;

		f.router.OnTransportProducerRtpPacketReceived(nullptr, producer.get(), packet.packet.get());

		// Each consumer got the packet with its own MID, the second one with the
		// copy the first stored; the observer comes last.
		Journal consumers(f.journal.begin(), f.journal.end() - 1);

		std::sort(consumers.begin(), consumers.end());

		EXPECT_TRUE(
			consumers == (Journal { "c1 rtp mid=c1", "c2 rtp mid=c2 shared" }) ||
			consumers == (Journal { "c1 rtp mid=c1 shared", "c2 rtp mid=c2" }))
			<< ::testing::PrintToString(consumers);
		EXPECT_EQ(f.journal.back(), "o1 rtp p1");

		ASSERT_NE(first.stored, nullptr);
		EXPECT_EQ(first.stored, second.stored);
		// Every fan-out has its own copy.
		EXPECT_NE(first.stored, previousCopy);

		previousCopy = first.stored;
	}
}

TEST_F(RouterRelations, ConsumerOfPausedProducerAndUnknownProducer)
{
	Fixture f;
	TestProducer producer(&f.routing.shared, "p1", true);
	TestConsumer consumer(&f.routing.shared, "c1", "p1", "", false, &f.transport, &f.journal);
	TestConsumer orphan(&f.routing.shared, "c2", "px", "", false, &f.transport, &f.journal);

	f.router.OnTransportNewProducer(nullptr, producer.get());
	f.router.OnTransportNewConsumer(nullptr, &consumer, "p1");

	// Paused (and told so) before it learns the producer's streams and scores.
	EXPECT_EQ(f.journal, (Journal { "c1 paused" }));
	EXPECT_EQ(consumer.Scores(), producer.get()->GetRtpStreamScores());
	EXPECT_EQ(
		f.routing.Events("c1"),
		(std::vector<FBS::Notification::Event> { FBS::Notification::Event::CONSUMER_PRODUCER_PAUSE }));

	const Relations before = relationsOf(f.router);

	try
	{
		f.router.OnTransportNewConsumer(nullptr, &orphan, "px");
		ADD_FAILURE() << "no error";
	}
	catch (const QuorvelError& error)
	{
		EXPECT_STREQ(error.what(), "Producer not found [producerId:px]");
	}

	EXPECT_EQ(relationsOf(f.router), before);

	// A producer id is unique in the router across its transports (the twin
	// registers its handler elsewhere, as the worker's registry would refuse it).
	RTC::Shared elsewhere(
		std::make_unique<ChannelMessageRegistrator>(),
		std::make_unique<Channel::ChannelNotifier>(nullptr));
	TestProducer twin(&elsewhere, "p1", false);

	try
	{
		f.router.OnTransportNewProducer(nullptr, twin.get());
		ADD_FAILURE() << "no error";
	}
	catch (const QuorvelError& error)
	{
		EXPECT_STREQ(error.what(), "Producer already present in mapProducers [producerId:p1]");
	}

	EXPECT_EQ(relationsOf(f.router), before);
}

TEST_F(RouterRelations, ProducerEventsAndClosing)
{
	Fixture f;
	TestProducer producer(&f.routing.shared, "p1", false);
	TestConsumer consumer(&f.routing.shared, "c1", "p1", "", false, &f.transport, &f.journal);
	TestConsumer lossy(&f.routing.shared, "c2", "p1", "", false, &f.transport, &f.journal);
	TestObserver observer("o1", &f.journal);

	f.router.OnTransportNewProducer(nullptr, producer.get());
	f.router.OnTransportNewConsumer(nullptr, &consumer, "p1");
	f.router.OnTransportNewConsumer(nullptr, &lossy, "p1");
	f.router.OnRtpObserverAddProducer(&observer, producer.get());

	lossy.fractionLost = 40u;

	uint8_t worst = 10u;

	f.router.OnTransportNeedWorstRemoteFractionLost(nullptr, producer.get(), 1234u, worst);
	EXPECT_EQ(worst, 40u);

	{
		// The producer knows no stream of that mapped SSRC: it says so.
		CapturedLog log(LogLevel::WARN, &Settings::LogTags::rtcp);

		f.router.OnTransportConsumerKeyFrameRequested(nullptr, &consumer, 5678u);

		ASSERT_EQ(log.sink.lines.size(), 1u);
		EXPECT_EQ(
			log.sink.lines[0],
			"WRTC::Producer::RequestKeyFrame() | given mappedSsrc not found, ignoring");
	}

	f.journal.clear();
	f.router.OnTransportProducerPaused(nullptr, producer.get());

	// Consumers first, then observers.
	ASSERT_EQ(f.journal.size(), 3u);
	EXPECT_EQ(f.journal.back(), "o1 paused p1");

	// A consumer closed by its transport leaves the producer's set.
	f.router.OnTransportConsumerClosed(nullptr, &lossy);

	EXPECT_EQ(
		relationsOf(f.router),
		(Relations { { { "p1", { "c1" } } }, { { "c1", "p1" } }, { { "p1", { "o1" } } } }));

	f.journal.clear();
	f.router.OnTransportProducerClosed(nullptr, producer.get());

	EXPECT_EQ(f.journal, (Journal { "c1 producer closed", "o1 remove p1" }));
	EXPECT_EQ(
		f.routing.Events("c1"),
		(std::vector<FBS::Notification::Event> { FBS::Notification::Event::CONSUMER_PRODUCER_PAUSE,
																						 FBS::Notification::Event::CONSUMER_PRODUCER_CLOSE }));
	EXPECT_EQ(relationsOf(f.router), Relations {});

	// The id is free again.
	producer.producer.reset();

	TestProducer again(&f.routing.shared, "p1", false);

	f.router.OnTransportNewProducer(nullptr, again.get());
	EXPECT_EQ(relationsOf(f.router), (Relations { { { "p1", {} } }, {}, { { "p1", {} } } }));
}

TEST_F(RouterRelations, BrokenInvariantsAreFatal)
{
	Fixture f;
	TestProducer producer(&f.routing.shared, "p1", false);
	TestConsumer consumer(&f.routing.shared, "c1", "p1", "", true, &f.transport, &f.journal);
	TestConsumer stranger(&f.routing.shared, "c2", "p1", "", false, &f.transport, &f.journal);
	TestProducer unknown(&f.routing.shared, "p2", false);

	f.router.OnTransportNewProducer(nullptr, producer.get());
	f.router.OnTransportNewConsumer(nullptr, &consumer, "p1");

	EXPECT_DEATH(
		f.router.OnTransportNewProducer(nullptr, producer.get()),
		"Producer already present in mapProducerConsumers");
	EXPECT_DEATH(
		f.router.OnTransportNewConsumer(nullptr, &consumer, "p1"),
		"Consumer already present in mapConsumerProducer");
	EXPECT_DEATH(
		f.router.OnTransportProducerClosed(nullptr, unknown.get()),
		"Producer not present in mapProducerConsumers");
	EXPECT_DEATH(
		f.router.OnTransportConsumerClosed(nullptr, &stranger),
		"Consumer not present in mapConsumerProducer");
	EXPECT_DEATH(
		f.router.OnTransportConsumerProducerClosed(nullptr, &stranger),
		"Consumer not present in mapConsumerProducer");

	// The fan-out checks that each consumer left the packet as it found it.
	consumer.breaksPacket = true;

	MidPacket packet;

	EXPECT_DEATH(
		f.router.OnTransportProducerRtpPacketReceived(nullptr, producer.get(), packet.packet.get()),
		"seq 4660 in packet in sharedPacket != seq 4661 in otherPacket");
}
