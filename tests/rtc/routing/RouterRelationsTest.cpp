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

#include "rtc/routing/Consumer.hpp"
#include "rtc/routing/Producer.hpp"
#include "rtc/routing/Router.hpp"
#include "rtc/routing/RtpObserver.hpp"
#include "tests/TestLogSink.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"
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

	class TestConsumer : public RTC::Consumer
	{
	public:
		TestConsumer(
			const std::string& consumerId, const std::string& consumedId, const std::string& mid,
			bool storesPackets, RTC::Router* owner, Journal* log)
				: RTC::Consumer(consumerId, consumedId, ParametersWithMid(mid)), stores(storesPackets),
					router(owner), journal(log)
		{
		}

		void TransportConnected() override {}
		void TransportDisconnected() override {}
		void ProducerPaused() override { Note("paused"); }
		void ProducerResumed() override { Note("resumed"); }
		// As a real consumer does through its transport.
		void ProducerClosed() override
		{
			Note("producer closed");
			this->router->OnTransportConsumerProducerClosed(nullptr, this);
		}
		void ProducerRtpStreamScores(const std::vector<uint8_t>* producerScores) override
		{
			this->scores = producerScores;
			Note("scores");
		}
		void ProducerRtpStream(RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint32_t /*mappedSsrc*/) override
		{
		}
		void
		ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint32_t /*mappedSsrc*/) override
		{
		}
		void ProducerRtpStreamScore(
			RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/) override
		{
		}
		void ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* /*rtpStream*/, bool /*first*/) override
		{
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

	private:
		static RTC::RtpParameters ParametersWithMid(const std::string& mid)
		{
			RTC::RtpParameters rtpParameters;

			rtpParameters.mid = mid;

			return rtpParameters;
		}

		void Note(const std::string& what) { this->journal->push_back(this->id + " " + what); }

	public:
		bool stores;
		bool breaksPacket { false };
		uint8_t fractionLost { 0u };
		const std::vector<uint8_t>* scores { nullptr };
		RTC::RTP::SharedPacket kept;
		RTC::RTP::Packet* stored { nullptr };

	private:
		RTC::Router* router;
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

	// A router with its own registry; nothing here emits a notification.
	struct Fixture
	{
		Fixture()
				: shared(
						std::make_unique<ChannelMessageRegistrator>(),
						std::make_unique<Channel::ChannelNotifier>(nullptr)),
					router(&this->shared, "r1", nullptr)
		{
		}

		RTC::Shared shared;
		RTC::Router router;
		Journal journal;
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

TEST(RouterRelations, FanOutSharesOneStoredCopy)
{
	Fixture f;
	TestProducer producer(&f.shared, "p1", false);
	// Both keep packets for retransmission; whichever comes first in the
	// (unordered) set stores the copy.
	TestConsumer first("c1", "p1", "c1", true, &f.router, &f.journal);
	TestConsumer second("c2", "p1", "c2", true, &f.router, &f.journal);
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
	EXPECT_EQ(first.scores, producer.get()->GetRtpStreamScores());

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

TEST(RouterRelations, ConsumerOfPausedProducerAndUnknownProducer)
{
	Fixture f;
	TestProducer producer(&f.shared, "p1", true);
	TestConsumer consumer("c1", "p1", "", false, &f.router, &f.journal);
	TestConsumer orphan("c2", "px", "", false, &f.router, &f.journal);

	f.router.OnTransportNewProducer(nullptr, producer.get());
	f.router.OnTransportNewConsumer(nullptr, &consumer, "p1");

	// Paused before it learns the producer's streams and scores.
	EXPECT_EQ(f.journal, (Journal { "c1 paused", "c1 scores" }));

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

TEST(RouterRelations, ProducerEventsAndClosing)
{
	Fixture f;
	TestProducer producer(&f.shared, "p1", false);
	TestConsumer consumer("c1", "p1", "", false, &f.router, &f.journal);
	TestConsumer lossy("c2", "p1", "", false, &f.router, &f.journal);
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
	EXPECT_EQ(relationsOf(f.router), Relations {});

	// The id is free again.
	producer.producer.reset();

	TestProducer again(&f.shared, "p1", false);

	f.router.OnTransportNewProducer(nullptr, again.get());
	EXPECT_EQ(relationsOf(f.router), (Relations { { { "p1", {} } }, {}, { { "p1", {} } } }));
}

TEST(RouterRelations, BrokenInvariantsAreFatal)
{
	Fixture f;
	TestProducer producer(&f.shared, "p1", false);
	TestConsumer consumer("c1", "p1", "", true, &f.router, &f.journal);
	TestConsumer stranger("c2", "p1", "", false, &f.router, &f.journal);
	TestProducer unknown(&f.shared, "p2", false);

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
