// The active-speaker observer on the test clock: the activity score of each
// time scale, how levels fill a speaker's history and its noise floor, and
// when the dominant speaker is announced or replaced.

#include "rtc/routing/ActiveSpeakerObserver.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rtc/routing/ObserverHarness.hpp"
#include "worker/QuorvelError.hpp"
#include "worker/QuorvelTypeError.hpp"

namespace
{
	using Kind = RTC::Media::Kind;
	using Speaker = RTC::ActiveSpeakerObserver::Speaker;

	constexpr uint8_t Immediate { 0u };
	constexpr uint8_t Medium { 1u };
	constexpr uint8_t Long { 2u };

	// The scores at four decimals.
	constexpr double ScoreTolerance { 5e-5 };

	class ActiveSpeakerObserver : public ObserverTest
	{
	protected:
		void TearDown() override
		{
			this->observer.reset();

			ObserverTest::TearDown();
		}

		std::unique_ptr<RTC::ActiveSpeakerObserver> Create(uint16_t interval = 100u)
		{
			flatbuffers::FlatBufferBuilder builder;

			builder.Finish(
				FBS::ActiveSpeakerObserver::CreateActiveSpeakerObserverOptions(builder, interval));

			return std::make_unique<RTC::ActiveSpeakerObserver>(
				this->shared.get(), "o1", this->router.get(),
				flatbuffers::GetRoot<FBS::ActiveSpeakerObserver::ActiveSpeakerObserverOptions>(
					builder.GetBufferPointer()));
		}

		// `level` in -dBov: 0 is the loudest.
		void Send(RTC::Producer* producer, uint8_t level)
		{
			ObserverHarness::AudioPacket packet(level);

			this->observer->ReceiveRtpPacket(producer, packet.packet.get());
		}

		// The producers named dominant since the last call.
		std::vector<std::string> Announced()
		{
			std::vector<std::string> ids;

			for (const auto& message : TakeNotifications())
			{
				const auto* notification = message->Notification();

				EXPECT_EQ(notification->handlerId()->str(), "o1");
				EXPECT_EQ(
					notification->event(), FBS::Notification::Event::ACTIVESPEAKEROBSERVER_DOMINANT_SPEAKER);

				const auto* body =
					notification->body_as_ActiveSpeakerObserver_DominantSpeakerNotification();

				if (!body)
				{
					ADD_FAILURE() << "dominant speaker without its body";

					continue;
				}

				ids.push_back(body->producerId()->str());
			}

			return ids;
		}

		// A tick at the current time.
		void Tick() { TestClock::Expire(this->observer->GetTimer(), this->observer.get()); }

		// A quiet packet that sets the producer's noise floor, then `samples`
		// full-scale ones 20 ms apart, each followed by a tick.
		void Speak(RTC::Producer* producer, int samples)
		{
			Send(producer, 120u);

			for (int i = 0; i < samples; ++i)
			{
				this->clock.AdvanceMs(20u);
				Send(producer, 0u);
				Tick();
			}
		}

		std::unique_ptr<RTC::ActiveSpeakerObserver> observer;
	};

	using Ids = std::vector<std::string>;
} // namespace

TEST(ActiveSpeakerScore, FormulaOfEachTimeScale)
{
	const struct
	{
		uint8_t v;
		uint32_t n;
		double lambda;
		double score;
	} cases[] = {
		// Immediate: 13 trials, weight 0.78; floored up to v = 3.
		{ 0u, 13u, 0.78, 1e-10 },
		{ 3u, 13u, 0.78, 1e-10 },
		{ 4u, 13u, 0.78, 0.9298 },
		{ 9u, 13u, 0.78, 4.8298 },
		{ 12u, 13u, 0.78, 3.1625 },
		// Medium: 5 trials, weight 24.
		{ 0u, 5u, 24.0, 1e-10 },
		{ 1u, 5u, 24.0, 18.9656 },
		{ 5u, 5u, 24.0, 113.3562 },
		// Long: 10 trials, weight 47.
		{ 0u, 10u, 47.0, 1e-10 },
		{ 1u, 10u, 47.0, 38.5210 },
		{ 10u, 10u, 47.0, 459.2184 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(::testing::Message() << "v=" << int { c.v } << " n=" << c.n);

		EXPECT_NEAR(Speaker::ComputeActivityScore(c.v, c.n, c.lambda), c.score, ScoreTolerance);
	}

	// Scores never go below the floor, however unlikely the activity.
	EXPECT_EQ(Speaker::ComputeActivityScore(0u, 13u, 0.78), 1e-10);
}

TEST_F(ActiveSpeakerObserver, LevelsFillTwentyMillisecondSamples)
{
	Speaker speaker;
	const uint64_t start = this->clock.NowMs();
	// Full scale and silence as levels (127 minus the extension's value).
	constexpr uint32_t loud { 127u };
	constexpr uint32_t silent { 0u };

	// A quiet level first sets the noise floor low: a speaker heard only at
	// full scale would have its floor there and never count as active.
	speaker.LevelChanged(1u, start);

	// 2 s fill the whole ring, and no more: all ten medium subbands are loud.
	this->clock.SetMs(start + 2000u);
	speaker.LevelChanged(loud, this->clock.NowMs());
	speaker.EvalActivityScores();
	EXPECT_NEAR(speaker.GetActivityScore(Immediate), 3.1625, ScoreTolerance);
	EXPECT_NEAR(speaker.GetActivityScore(Medium), 113.3562, ScoreTolerance);
	EXPECT_NEAR(speaker.GetActivityScore(Long), 459.2184, ScoreTolerance);

	// 130 ms of silence write 6 samples: two subbands lose their activity
	// (5 samples would leave nine, 11 would take three).
	this->clock.AdvanceMs(130u);
	speaker.LevelChanged(silent, this->clock.NowMs());
	speaker.EvalActivityScores();
	EXPECT_EQ(speaker.GetActivityScore(Immediate), 1e-10);
	EXPECT_EQ(speaker.GetActivityScore(Medium), 1e-10);
	EXPECT_NEAR(speaker.GetActivityScore(Long), Speaker::ComputeActivityScore(8u, 10u, 47.0), 1e-9);

	// 5 ms write one sample each: four loud ones make the newest subband 4
	// out of 5, and the six silent ones now reach into the third subband only
	// if there were more than 6.
	for (int i = 0; i < 4; ++i)
	{
		this->clock.AdvanceMs(5u);
		speaker.LevelChanged(loud, this->clock.NowMs());
	}

	speaker.EvalActivityScores();
	EXPECT_NEAR(speaker.GetActivityScore(Medium), Speaker::ComputeActivityScore(4u, 5u, 24.0), 1e-9);
	EXPECT_NEAR(speaker.GetActivityScore(Long), Speaker::ComputeActivityScore(8u, 10u, 47.0), 1e-9);

	// Time running backwards writes nothing.
	const uint64_t last = speaker.GetLastLevelChangeTime();

	speaker.LevelChanged(loud, last - 1u);
	speaker.LevelTimedOut(last - 1u);
	EXPECT_EQ(speaker.GetLastLevelChangeTime(), last);

	// A timeout fills the time since with silence.
	this->clock.AdvanceMs(1000u);
	speaker.LevelTimedOut(this->clock.NowMs());
	speaker.EvalActivityScores();
	EXPECT_EQ(speaker.GetActivityScore(Long), 1e-10);
	EXPECT_EQ(speaker.GetLastLevelChangeTime(), this->clock.NowMs());
}

TEST_F(ActiveSpeakerObserver, NoiseFloorFollowsLowLevelsAndRisesSlowly)
{
	Speaker speaker;

	speaker.LevelChanged(10u, this->clock.NowMs());
	EXPECT_EQ(speaker.GetMinLevel(), 10u);

	// Silence does not count.
	speaker.LevelChanged(0u, this->clock.NowMs());
	EXPECT_EQ(speaker.GetMinLevel(), 10u);

	// A window of 750 levels not below 10, the least 40: the floor rises to
	// the geometric mean, 20, with the last one.
	speaker.LevelChanged(40u, this->clock.NowMs());

	for (int i = 1; i < 749; ++i)
	{
		speaker.LevelChanged(100u, this->clock.NowMs());
	}

	EXPECT_EQ(speaker.GetMinLevel(), 10u);
	speaker.LevelChanged(100u, this->clock.NowMs());
	EXPECT_EQ(speaker.GetMinLevel(), 20u);

	// A lower level takes over at once.
	speaker.LevelChanged(15u, this->clock.NowMs());
	EXPECT_EQ(speaker.GetMinLevel(), 15u);
}

TEST_F(ActiveSpeakerObserver, LevelsNearTheNoiseFloorAreNotActivity)
{
	// Level 40 is 4 on the immediate scale, enough for a score, unless the
	// floor is within 10 of it.
	const struct
	{
		uint32_t floor;
		double score;
	} cases[] = { { 30u, 0.9298 }, { 31u, 1e-10 } };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.floor);

		Speaker speaker;

		speaker.LevelChanged(c.floor, this->clock.NowMs());
		speaker.LevelChanged(40u, this->clock.NowMs());
		speaker.EvalActivityScores();

		EXPECT_NEAR(speaker.GetActivityScore(Immediate), c.score, ScoreTolerance);
	}

	// Near full scale the floor silences every level.
	Speaker speaker;

	speaker.LevelChanged(120u, this->clock.NowMs());
	speaker.LevelChanged(127u, this->clock.NowMs());
	speaker.EvalActivityScores();
	EXPECT_EQ(speaker.GetActivityScore(Immediate), 1e-10);
}

TEST_F(ActiveSpeakerObserver, IntervalIsClamped)
{
	const struct
	{
		uint16_t interval;
		uint64_t timeout;
	} cases[] = { { 0u, 100u }, { 50u, 100u }, { 300u, 300u }, { 5000u, 5000u }, { 6000u, 5000u } };

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.interval);

		this->observer = Create(c.interval);

		EXPECT_EQ(this->observer->GetTimer()->GetTimeout(), c.timeout);
		EXPECT_EQ(this->observer->GetTimer()->GetRepeat(), c.timeout);
		EXPECT_TRUE(this->observer->GetTimer()->IsActive());

		this->observer.reset();
	}
}

TEST_F(ActiveSpeakerObserver, LoneProducerDominatesAtTheFirstTick)
{
	this->observer = Create();

	// Silent and paused: alone, it dominates all the same.
	auto producer = MakeProducer("p1", Kind::AUDIO, /*paused*/ true);

	Tick();
	EXPECT_EQ(Announced(), Ids {});

	this->observer->AddProducer(producer.get());
	EXPECT_EQ(Announced(), Ids {});

	Tick();
	EXPECT_EQ(Announced(), Ids { "p1" });
	EXPECT_EQ(this->observer->GetDominantId(), "p1");

	for (int i = 0; i < 5; ++i)
	{
		this->clock.Fire(this->observer->GetTimer(), this->observer.get());
	}

	EXPECT_EQ(Announced(), Ids {});
}

TEST_F(ActiveSpeakerObserver, ChallengerWinsOnAllThreeScales)
{
	this->observer = Create();

	auto p1 = MakeProducer("p1", Kind::AUDIO);
	auto p2 = MakeProducer("p2", Kind::AUDIO);

	this->observer->AddProducer(p1.get());
	Tick();
	ASSERT_EQ(Announced(), Ids { "p1" });

	this->observer->AddProducer(p2.get());

	// p2 speaks at full scale every 20 ms while p1 is silent. Four samples
	// beat p1 on the immediate and medium scales but fill no medium subband:
	// the long scale holds p1.
	Speak(p2.get(), 4);
	EXPECT_EQ(Announced(), Ids {});

	// The fifth fills one.
	this->clock.AdvanceMs(20u);
	Send(p2.get(), 0u);
	Tick();
	EXPECT_EQ(Announced(), Ids { "p2" });

	// Speaking as loud as the dominant speaker is not enough to take over.
	Send(p1.get(), 120u);

	for (int i = 0; i < 20; ++i)
	{
		this->clock.AdvanceMs(20u);
		Send(p1.get(), 0u);
		Send(p2.get(), 0u);
		Tick();
	}

	EXPECT_EQ(Announced(), Ids {});
}

TEST_F(ActiveSpeakerObserver, PausedSpeakersNeverChallenge)
{
	this->observer = Create();

	auto p1 = MakeProducer("p1", Kind::AUDIO);
	auto p2 = MakeProducer("p2", Kind::AUDIO, /*paused*/ true);

	this->observer->AddProducer(p1.get());
	Tick();
	ASSERT_EQ(Announced(), Ids { "p1" });

	// Attached while its producer is paused.
	this->observer->AddProducer(p2.get());

	Speak(p2.get(), 10);
	EXPECT_EQ(Announced(), Ids {});

	this->observer->ProducerResumed(p2.get());
	Speak(p2.get(), 10);
	EXPECT_EQ(Announced(), Ids { "p2" });

	// p2 falls silent; a second of p1 would push p2's speech out of its
	// history and take over, were p1 not paused.
	this->observer->ProducerPaused(p1.get());
	Speak(p1.get(), 50);
	EXPECT_EQ(Announced(), Ids {});

	this->observer->ProducerResumed(p1.get());
	Speak(p1.get(), 50);
	EXPECT_EQ(Announced(), Ids { "p1" });
}

TEST_F(ActiveSpeakerObserver, AnHourPausedMarksIdleSpeakersPaused)
{
	this->observer = Create();

	auto p1 = MakeProducer("p1", Kind::AUDIO);
	auto p2 = MakeProducer("p2", Kind::AUDIO);

	this->observer->AddProducer(p1.get());
	this->observer->AddProducer(p2.get());
	this->observer->ProducerPaused(p2.get());
	Tick();

	const auto first = Announced();

	ASSERT_EQ(first.size(), 1u);

	const std::string dominant = first[0];
	RTC::Producer* other = dominant == "p1" ? p2.get() : p1.get();

	this->observer->ProducerResumed(p2.get());
	this->observer->Pause();
	EXPECT_FALSE(this->observer->GetTimer()->IsActive());

	// Packets are ignored while paused.
	this->clock.AdvanceMs(20u);
	Send(other, 0u);

	this->clock.AdvanceMs(3600001u);
	this->observer->Resume();
	ASSERT_TRUE(this->observer->GetTimer()->IsActive());
	Tick();

	// The other speaker is now paused: however loud, it never takes over.
	Speak(other, 10);
	EXPECT_EQ(Announced(), Ids {});

	// Its producer's resume clears that.
	this->observer->ProducerResumed(other);
	Speak(other, 10);
	EXPECT_EQ(Announced(), Ids { other->id });
}

TEST_F(ActiveSpeakerObserver, RemovingTheDominantSpeakerNamesTheNextAtOnce)
{
	this->observer = Create();

	auto p1 = MakeProducer("p1", Kind::AUDIO);
	auto p2 = MakeProducer("p2", Kind::AUDIO);
	auto p3 = MakeProducer("p3", Kind::AUDIO);

	this->observer->AddProducer(p1.get());
	Tick();
	ASSERT_EQ(Announced(), Ids { "p1" });

	this->observer->AddProducer(p2.get());
	this->observer->AddProducer(p3.get());

	// Removing a speaker that is not dominant, or not attached, says nothing.
	this->observer->RemoveProducer(p3.get());
	this->observer->RemoveProducer(p3.get());
	EXPECT_EQ(Announced(), Ids {});

	this->observer->RemoveProducer(p1.get());
	EXPECT_EQ(Announced(), Ids { "p2" });

	// The last one leaves in silence.
	this->observer->RemoveProducer(p2.get());
	EXPECT_EQ(Announced(), Ids {});
	Tick();
	EXPECT_EQ(Announced(), Ids {});
	EXPECT_EQ(this->observer->GetDominantId(), "");
}

TEST_F(ActiveSpeakerObserver, RefusesVideoAndRepeatedProducers)
{
	this->observer = Create();

	auto audio = MakeProducer("p1", Kind::AUDIO);
	auto video = MakeProducer("v1", Kind::VIDEO);

	try
	{
		this->observer->AddProducer(video.get());
		ADD_FAILURE() << "video producer accepted";
	}
	catch (const QuorvelTypeError& error)
	{
		EXPECT_EQ(std::string(error.what()), "not an audio Producer");
	}

	this->observer->AddProducer(audio.get());

	try
	{
		this->observer->AddProducer(audio.get());
		ADD_FAILURE() << "producer added twice";
	}
	catch (const QuorvelTypeError&)
	{
		ADD_FAILURE() << "a type error";
	}
	catch (const QuorvelError& error)
	{
		EXPECT_EQ(std::string(error.what()), "Producer already in map");
	}
}
