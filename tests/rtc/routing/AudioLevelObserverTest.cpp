// The audio-level observer on the test clock: the interval and threshold it
// accepts, the average it reports per producer (truncated, only with enough
// levels), the ranking, and one silence event per silent stretch.

#include "rtc/routing/AudioLevelObserver.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rtc/routing/ObserverHarness.hpp"
#include "worker/QuorvelTypeError.hpp"

namespace
{
	using Event = FBS::Notification::Event;
	using Kind = RTC::Media::Kind;
	using Volumes = std::vector<std::pair<std::string, int>>;

	// Defaults for the observer options. Each case overrides only the fields it names through
	// designated initializers, so threshold -127 lets even level 127 qualify and the interval
	// stays at 1000 ms.
	struct Options
	{
		uint16_t maxEntries { 10u };
		int8_t threshold { -127 };
		uint16_t interval { 1000u };
	};

	// Fixture holding one observer at a time, built from serialized options, with its
	// notifications read back through the shared harness.
	class AudioLevelObserver : public ObserverTest
	{
	protected:
		// The observer is destroyed before the harness tears down, because it was built with the
		// fixture's shared and router pointers.
		void TearDown() override
		{
			this->observer.reset();

			ObserverTest::TearDown();
		}

		// The builder is local, so the options buffer is gone once this returns and only what the
		// constructor took from it survives.
		std::unique_ptr<RTC::AudioLevelObserver> Create(const Options& options)
		{
			flatbuffers::FlatBufferBuilder builder;

			builder.Finish(FBS::AudioLevelObserver::CreateAudioLevelObserverOptions(
				builder, options.maxEntries, options.threshold, options.interval));

			return std::make_unique<RTC::AudioLevelObserver>(
				this->shared.get(), "o1", this->router.get(),
				flatbuffers::GetRoot<FBS::AudioLevelObserver::AudioLevelObserverOptions>(
					builder.GetBufferPointer()));
		}

		// Each packet is built and parsed anew and lives only for its own ReceiveRtpPacket call.
		void Send(RTC::Producer* producer, uint8_t level, size_t count = 1u)
		{
			for (size_t i = 0u; i < count; ++i)
			{
				ObserverHarness::AudioPacket packet(level);

				this->observer->ReceiveRtpPacket(producer, packet.packet.get());
			}
		}

		// One firing ends the current interval, which is when the observer reports.
		void Tick() { this->clock.Fire(this->observer->GetTimer(), this->observer.get()); }

		// What the interval that ends now reports: "silence", the volumes, or
		// nothing.
		std::string TickAndReport()
		{
			Tick();

			const auto notifications = TakeNotifications();

			if (notifications.empty())
			{
				return "nothing";
			}

			// More than one notification per tick is a failure, but the first is still examined.
			EXPECT_EQ(notifications.size(), 1u);

			const auto* notification = notifications.front()->Notification();

			EXPECT_EQ(notification->handlerId()->str(), "o1");

			if (notification->event() == Event::AUDIOLEVELOBSERVER_SILENCE)
			{
				// A silence event carries no body.
				EXPECT_EQ(notification->body_type(), FBS::Notification::Body::NONE);

				return "silence";
			}

			EXPECT_EQ(notification->event(), Event::AUDIOLEVELOBSERVER_VOLUMES);

			const auto* body = notification->body_as_AudioLevelObserver_VolumesNotification();

			if (!body)
			{
				ADD_FAILURE() << "volumes without their body";

				return "";
			}

			std::string text;

			// Volumes are written in the order the observer ranked them, each followed by a space,
			// so every expected string ends in one.
			for (const auto* volume : *body->volumes())
			{
				text += volume->producerId()->str() + "=" + std::to_string(volume->volume()) + " ";
			}

			return "volumes " + text;
		}

		std::unique_ptr<RTC::AudioLevelObserver> observer;
	};
} // namespace

TEST_F(AudioLevelObserver, IntervalIsClampedAndThresholdMustNotBePositive)
{
	const struct
	{
		uint16_t interval;
		uint64_t timeout;
	} intervals[] = { { 0u, 250u },     { 100u, 250u },   { 250u, 250u },
										{ 1000u, 1000u }, { 5000u, 5000u }, { 9000u, 5000u } };

	for (const auto& c : intervals)
	{
		SCOPED_TRACE(c.interval);

		this->observer = Create({ .interval = c.interval });

		EXPECT_EQ(this->observer->GetTimer()->GetTimeout(), c.timeout);
		EXPECT_EQ(this->observer->GetTimer()->GetRepeat(), c.timeout);
		EXPECT_TRUE(this->observer->GetTimer()->IsActive());

		this->observer.reset();
	}

	// Any positive threshold is refused, even 1, and the message carries the value.
	for (const int8_t threshold : { int8_t { 1 }, int8_t { 127 } })
	{
		try
		{
			Create({ .threshold = threshold });
			ADD_FAILURE() << "threshold " << int { threshold } << " accepted";
		}
		catch (const QuorvelTypeError& error)
		{
			EXPECT_EQ(std::string(error.what()), "invalid threshold value " + std::to_string(threshold));
		}
	}

	// A refused observer leaves its id free.
	EXPECT_NO_THROW(this->observer = Create({ .threshold = 0 }));
}

TEST_F(AudioLevelObserver, ReportsTruncatedAveragesLoudestFirst)
{
	// Each case gives options, one list of level runs per producer (named p0, p1 and so on in
	// order) and the expected report. In the first, the averages are 40, 20 and 60: p2 at -60
	// falls below -50 and drops out, and p1 then p0 fill the two entries.
	const struct
	{
		const char* name;
		Options options;
		// Per producer: the levels (-dBov) it sends in one interval.
		std::vector<std::vector<std::pair<uint8_t, size_t>>> levels;
		std::string report;
	} cases[] = {
		{ "above the threshold, at most maxEntries, loudest first",
			{ .maxEntries = 2u, .threshold = -50 },
			{ { { 40u, 10u } }, { { 20u, 10u } }, { { 60u, 10u } } },
			"volumes p1=-20 p0=-40 " },
		{ "an average of 30.9 is -30, not -31",
			{},
			{ { { 31u, 9u }, { 30u, 1u } } },
			"volumes p0=-30 " },
		{ "9 levels are too few, 10 enough",
			{},
			{ { { 10u, 9u } }, { { 50u, 10u } } },
			"volumes p1=-50 " },
		{ "the threshold itself qualifies",
			{ .threshold = -50 },
			{ { { 50u, 10u } }, { { 51u, 10u } } },
			"volumes p0=-50 " },
		{ "full scale: 0 dBov", { .threshold = 0 }, { { { 0u, 10u } } }, "volumes p0=0 " },
		// A 16-bit sum would wrap after 516 such levels.
		{ "600 levels of silence add up", {}, { { { 127u, 600u } } }, "volumes p0=-127 " },
		{ "maxEntries 0 still reports", { .maxEntries = 0u }, { { { 20u, 10u } } }, "volumes " },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// A fresh observer per case keeps one case's sums out of the next.
		this->observer = Create(c.options);

		std::vector<std::unique_ptr<RTC::Producer>> producers;

		for (size_t i = 0u; i < c.levels.size(); ++i)
		{
			producers.push_back(MakeProducer("p" + std::to_string(i), Kind::AUDIO));
			this->observer->AddProducer(producers.back().get());

			for (const auto& [level, count] : c.levels[i])
			{
				Send(producers.back().get(), level, count);
			}
		}

		EXPECT_EQ(TickAndReport(), c.report);
		// The sums start again: a quiet interval follows.
		EXPECT_EQ(TickAndReport(), "silence");

		this->observer.reset();
	}
}

TEST_F(AudioLevelObserver, OneSilenceEventPerSilentStretch)
{
	// With threshold -60, level 70 reads as -70 dBov and counts as silence.
	this->observer = Create({ .threshold = -60 });

	auto producer = MakeProducer("p0", Kind::AUDIO);

	this->observer->AddProducer(producer.get());

	// It starts silent.
	EXPECT_EQ(TickAndReport(), "nothing");

	Send(producer.get(), 30u, 10u);
	EXPECT_EQ(TickAndReport(), "volumes p0=-30 ");

	// Below the threshold is as good as silence.
	Send(producer.get(), 70u, 10u);
	EXPECT_EQ(TickAndReport(), "silence");
	EXPECT_EQ(TickAndReport(), "nothing");

	// Packets without the extension count for nothing.
	PacketHelpers::Storage storage;
	// A header with one payload byte and no audio-level extension.
	auto bare =
		PacketHelpers::Parse(storage, PacketHelpers::Concat({ PacketHelpers::Header(), { 1 } }));

	// Ten such packets would be enough levels if they counted.
	for (int i = 0; i < 10; ++i)
	{
		this->observer->ReceiveRtpPacket(producer.get(), bare.get());
	}

	EXPECT_EQ(TickAndReport(), "nothing");

	Send(producer.get(), 30u, 10u);
	EXPECT_EQ(TickAndReport(), "volumes p0=-30 ");
}

TEST_F(AudioLevelObserver, PausingStopsTheTimerAndFallsSilent)
{
	this->observer = Create({});

	auto producer = MakeProducer("p0", Kind::AUDIO);

	this->observer->AddProducer(producer.get());
	Send(producer.get(), 30u, 10u);
	ASSERT_EQ(TickAndReport(), "volumes p0=-30 ");

	// An active observer falls silent at once, and only once.
	Send(producer.get(), 30u, 9u);
	// Nine pending levels are too few to report, yet pausing still emits silence because the last
	// report was volumes.
	this->observer->Pause();
	EXPECT_FALSE(this->observer->GetTimer()->IsActive());

	auto notifications = TakeNotifications();

	ASSERT_EQ(notifications.size(), 1u);
	EXPECT_EQ(notifications[0]->Notification()->event(), Event::AUDIOLEVELOBSERVER_SILENCE);

	this->observer->Pause();
	EXPECT_TRUE(TakeNotifications().empty());

	// Ignored while paused; the 9 levels before the pause were dropped.
	Send(producer.get(), 30u, 5u);
	// Resume rearms the timer with the configured 1000 ms.
	this->observer->Resume();
	EXPECT_TRUE(this->observer->GetTimer()->IsActive());
	EXPECT_EQ(this->observer->GetTimer()->GetTimeout(), 1000u);
	// Only these 9 levels count, one short of ten, and since silence was already announced the
	// tick sends nothing.
	Send(producer.get(), 30u, 9u);
	EXPECT_EQ(TickAndReport(), "nothing");

	// Pausing a silent observer says nothing.
	this->observer->Pause();
	EXPECT_TRUE(TakeNotifications().empty());
}

TEST_F(AudioLevelObserver, ProducersComeAndGo)
{
	this->observer = Create({});

	auto p0 = MakeProducer("p0", Kind::AUDIO);
	auto p1 = MakeProducer("p1", Kind::AUDIO);
	auto video = MakeProducer("v0", Kind::VIDEO);

	try
	{
		this->observer->AddProducer(video.get());
		ADD_FAILURE() << "video producer accepted";
	}
	catch (const QuorvelTypeError& error)
	{
		EXPECT_EQ(std::string(error.what()), "not an audio Producer");
	}

	this->observer->AddProducer(p0.get());
	this->observer->AddProducer(p1.get());

	// A repeated add keeps what the producer sent so far.
	Send(p0.get(), 20u, 5u);
	// The repeated add keeps p0's first 5 levels, so the next 5 bring it to the ten needed for a
	// report.
	this->observer->AddProducer(p0.get());
	Send(p0.get(), 20u, 5u);

	// A paused producer leaves with its levels and comes back with none.
	Send(p1.get(), 10u, 9u);
	// The pause drops p1's 9 levels and the 5 sent while paused are ignored, so after resuming it
	// holds only 9 and goes unreported.
	this->observer->ProducerPaused(p1.get());
	Send(p1.get(), 10u, 5u);
	this->observer->ProducerResumed(p1.get());
	Send(p1.get(), 10u, 9u);

	EXPECT_EQ(TickAndReport(), "volumes p0=-20 ");

	Send(p1.get(), 10u, 10u);
	// Once p0 is removed its levels are ignored, so only p1's ten count in this interval.
	this->observer->RemoveProducer(p0.get());
	Send(p0.get(), 20u, 10u);
	// Removing it again is a no-op.
	this->observer->RemoveProducer(p0.get());

	EXPECT_EQ(TickAndReport(), "volumes p1=-10 ");
}
