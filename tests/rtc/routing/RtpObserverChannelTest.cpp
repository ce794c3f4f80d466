// Audio-level and active-speaker observers driven through the channel of a
// worker process: Opus packets with the audio-level extension are given to a
// producer of a direct transport with "producer.send", and the observers'
// events and errors come back as the controlling process sees them. The
// process has no test clock: the audio-level tests send each interval's
// levels in one burst just after the observer's previous event, far from
// the next tick.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"

namespace
{
	using Method = FBS::Request::Method;
	using Body = FBS::Request::Body;
	using Event = FBS::Notification::Event;
	namespace Rtp = FBS::RtpParameters;

	// The interval of the audio-level observers here: bursts of a few packets
	// take a few milliseconds.
	constexpr uint16_t AudioLevelInterval { 500u };
	// Long enough for a tick to come.
	constexpr std::chrono::milliseconds TickWait { 3000 };
	// One and a half intervals: an event that did not come in that time will
	// not come.
	constexpr std::chrono::milliseconds NoEventWait { 750 };

	// Producers in this test have their media SSRC derived from their number.
	uint32_t ssrcOf(int producer)
	{
		return 1000u + producer;
	}

	// Opus with the audio-level extension at id 1, or VP8.
	WorkerDriver::RequestBodyBuilder
	produce(const std::string& id, int number, Rtp::MediaKind kind = Rtp::MediaKind::AUDIO)
	{
		auto description =
			kind == Rtp::MediaKind::AUDIO ? ProducerHelpers::OpusAudio() : ProducerHelpers::Vp8Video();

		description.encodings[0].ssrc = ssrcOf(number);
		description.encodingMappings[0].ssrc = ssrcOf(number);
		description.encodingMappings[0].mappedSsrc = 2000u + number;
		description.headerExtensions = { { ProducerHelpers::Uri::SSRC_AUDIO_LEVEL, 1u } };

		return [id, description](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair { Body::Transport_ProduceRequest,
												 ProducerHelpers::Build(builder, id, description).Union() };
		};
	}

	WorkerDriver::RequestBodyBuilder createAudioLevelObserver(
		const std::string& id, uint16_t maxEntries, int8_t threshold,
		uint16_t interval = AudioLevelInterval)
	{
		return [=](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto options = FBS::AudioLevelObserver::CreateAudioLevelObserverOptions(
				builder, maxEntries, threshold, interval);

			return std::pair { Body::Router_CreateAudioLevelObserverRequest,
												 FBS::Router::CreateCreateAudioLevelObserverRequestDirect(
													 builder, id.c_str(), options)
													 .Union() };
		};
	}

	WorkerDriver::RequestBodyBuilder createActiveSpeakerObserver(const std::string& id)
	{
		return [id](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto options =
				FBS::ActiveSpeakerObserver::CreateActiveSpeakerObserverOptions(builder, 100u);

			return std::pair { Body::Router_CreateActiveSpeakerObserverRequest,
												 FBS::Router::CreateCreateActiveSpeakerObserverRequestDirect(
													 builder, id.c_str(), options)
													 .Union() };
		};
	}

	WorkerDriver::RequestBodyBuilder producerIdBody(Method method, const std::string& producerId)
	{
		return [method, producerId](flatbuffers::FlatBufferBuilder& builder)
		{
			if (method == Method::RTPOBSERVER_ADD_PRODUCER)
			{
				return std::pair {
					Body::RtpObserver_AddProducerRequest,
					FBS::RtpObserver::CreateAddProducerRequestDirect(builder, producerId.c_str()).Union()
				};
			}

			if (method == Method::RTPOBSERVER_REMOVE_PRODUCER)
			{
				return std::pair {
					Body::RtpObserver_RemoveProducerRequest,
					FBS::RtpObserver::CreateRemoveProducerRequestDirect(builder, producerId.c_str()).Union()
				};
			}

			return std::pair {
				Body::Transport_CloseProducerRequest,
				FBS::Transport::CreateCloseProducerRequestDirect(builder, producerId.c_str()).Union()
			};
		};
	}

	// An Opus packet whose audio-level extension (id 1) holds `level` in -dBov.
	std::vector<uint8_t> audioPacket(int producer, uint16_t seq, uint8_t level)
	{
		const uint32_t ssrc = ssrcOf(producer);
		const uint32_t timestamp = seq * 960u;

		return { 0x90,
						 100,
						 static_cast<uint8_t>(seq >> 8),
						 static_cast<uint8_t>(seq),
						 static_cast<uint8_t>(timestamp >> 24),
						 static_cast<uint8_t>(timestamp >> 16),
						 static_cast<uint8_t>(timestamp >> 8),
						 static_cast<uint8_t>(timestamp),
						 static_cast<uint8_t>(ssrc >> 24),
						 static_cast<uint8_t>(ssrc >> 16),
						 static_cast<uint8_t>(ssrc >> 8),
						 static_cast<uint8_t>(ssrc),
						 0xBE,
						 0xDE,
						 0x00,
						 0x01,
						 0x10,
						 static_cast<uint8_t>(0x80 | level),
						 0x00,
						 0x00,
						 0xF8,
						 0xFF,
						 0xFE };
	}

	struct Answer
	{
		bool accepted;
		std::string error;
		std::string reason;
	};

	class RtpObserverChannel : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(this->worker.AwaitRunning());
			Expect(
				Request(
					Method::WORKER_CREATE_ROUTER, "",
					[](flatbuffers::FlatBufferBuilder& builder)
					{
						return std::pair {
							Body::Worker_CreateRouterRequest,
							FBS::Worker::CreateCreateRouterRequestDirect(builder, "r1").Union()
						};
					}),
				{ true, "", "" });
			Expect(
				Request(
					Method::ROUTER_CREATE_DIRECT_TRANSPORT, "r1",
					[](flatbuffers::FlatBufferBuilder& builder)
					{
						FBS::Transport::OptionsBuilder base(builder);

						base.add_direct(true);

						const auto baseOffset = base.Finish();
						const auto options =
							FBS::DirectTransport::CreateDirectTransportOptions(builder, baseOffset);

						return std::pair {
							Body::Router_CreateDirectTransportRequest,
							FBS::Router::CreateCreateDirectTransportRequestDirect(builder, "t1", options).Union()
						};
					}),
				{ true, "", "" });
		}

		void TearDown() override
		{
			this->worker.Notify(Event::WORKER_CLOSE, "");
			EXPECT_EQ(this->worker.Wait(), 0);
		}

		std::shared_ptr<ReceivedMessage> Request(
			Method method, const std::string& handlerId,
			const WorkerDriver::RequestBodyBuilder& body = nullptr)
		{
			auto response = this->worker.Request(method, handlerId, body);

			EXPECT_NE(response, nullptr) << "no answer";

			return response;
		}

		void Expect(const std::shared_ptr<ReceivedMessage>& response, const Answer& expected)
		{
			ASSERT_NE(response, nullptr);
			EXPECT_EQ(response->Accepted(), expected.accepted);
			EXPECT_EQ(response->Error(), expected.error);
			EXPECT_EQ(response->Reason(), expected.reason);
		}

		void Produce(const std::string& id, int number, Rtp::MediaKind kind = Rtp::MediaKind::AUDIO)
		{
			Expect(Request(Method::TRANSPORT_PRODUCE, "t1", produce(id, number, kind)), { true, "", "" });
		}

		void Attach(const std::string& observerId, const std::string& producerId)
		{
			Expect(
				Request(
					Method::RTPOBSERVER_ADD_PRODUCER, observerId,
					producerIdBody(Method::RTPOBSERVER_ADD_PRODUCER, producerId)),
				{ true, "", "" });
		}

		// `count` packets of one level, given to the producer over the channel.
		void Send(const std::string& producerId, int number, uint8_t level, int count)
		{
			for (int i = 0; i < count; ++i)
			{
				const auto packet = audioPacket(number, this->seq++, level);

				this->worker.Notify(
					Event::PRODUCER_SEND, producerId,
					[&packet](flatbuffers::FlatBufferBuilder& builder)
					{
						return std::pair {
							FBS::Notification::Body::Producer_SendNotification,
							FBS::Producer::CreateSendNotificationDirect(builder, &packet).Union()
						};
					});
			}
		}

		// The next event of the observer, as text: "silence", "volumes p1=-20 ...",
		// "dominant p1", or "none" when nothing came in time.
		std::string NextEvent(const std::string& observerId, std::chrono::milliseconds wait = TickWait)
		{
			const auto message = this->worker.AwaitNotification(observerId, std::nullopt, wait);

			if (!message)
			{
				return "none";
			}

			const auto* notification = message->Notification();

			switch (notification->event())
			{
				case Event::AUDIOLEVELOBSERVER_SILENCE:
				{
					return "silence";
				}

				case Event::AUDIOLEVELOBSERVER_VOLUMES:
				{
					std::string text = "volumes";

					for (const auto* volume :
							 *notification->body_as_AudioLevelObserver_VolumesNotification()->volumes())
					{
						text += " " + volume->producerId()->str() + "=" + std::to_string(volume->volume());
					}

					return text;
				}

				case Event::ACTIVESPEAKEROBSERVER_DOMINANT_SPEAKER:
				{
					return "dominant " +
								 notification->body_as_ActiveSpeakerObserver_DominantSpeakerNotification()
									 ->producerId()
									 ->str();
				}

				default:
				{
					return "event " + std::to_string(static_cast<int>(notification->event()));
				}
			}
		}

		// Brings the test to the start of an interval of the audio-level
		// observer: a burst of p1 is reported (in one interval or two), then
		// the first interval without it is silent.
		void Sync(const std::string& observerId)
		{
			Send("p1", 1, 10u, 20);

			std::string event = NextEvent(observerId);

			ASSERT_EQ(event, "volumes p1=-10");

			while (event == "volumes p1=-10")
			{
				event = NextEvent(observerId);
			}

			ASSERT_EQ(event, "silence");
		}

		WorkerDriver worker;
		uint16_t seq { 1u };
	};
} // namespace

TEST_F(RtpObserverChannel, AudioLevelVolumesAndSilence)
{
	Expect(
		Request(
			Method::ROUTER_CREATE_AUDIO_LEVEL_OBSERVER, "r1", createAudioLevelObserver("o1", 2u, -50)),
		{ true, "", "" });

	for (int p = 1; p <= 4; ++p)
	{
		Produce("p" + std::to_string(p), p);
		Attach("o1", "p" + std::to_string(p));
	}

	// A repeated add is accepted.
	Attach("o1", "p1");

	Sync("o1");

	// Three producers at -20, -40 and -60 and one too loud to leave out but
	// with only 9 levels: the two loudest above the threshold, loudest first.
	Send("p1", 1, 40u, 10);
	Send("p2", 2, 20u, 10);
	Send("p3", 3, 60u, 10);
	Send("p4", 4, 0u, 9);
	EXPECT_EQ(NextEvent("o1"), "volumes p2=-20 p1=-40");

	// Ten levels of average 30.9 are reported as -30.
	Send("p1", 1, 31u, 9);
	Send("p1", 1, 30u, 1);
	EXPECT_EQ(NextEvent("o1"), "volumes p1=-30");

	// Then one silence event, and no more while it stays silent.
	EXPECT_EQ(NextEvent("o1"), "silence");
	EXPECT_EQ(NextEvent("o1", NoEventWait), "none");
	EXPECT_EQ(NextEvent("o1", NoEventWait), "none");

	// Pausing an active observer makes it silent at once.
	Sync("o1");
	Send("p1", 1, 10u, 20);
	ASSERT_EQ(NextEvent("o1"), "volumes p1=-10");
	Send("p1", 1, 10u, 20);
	Expect(Request(Method::RTPOBSERVER_PAUSE, "o1"), { true, "", "" });
	EXPECT_EQ(NextEvent("o1", std::chrono::milliseconds(0)), "silence");
	Expect(Request(Method::RTPOBSERVER_PAUSE, "o1"), { true, "", "" });
	EXPECT_EQ(NextEvent("o1", NoEventWait), "none");

	Expect(Request(Method::RTPOBSERVER_RESUME, "o1"), { true, "", "" });
	Send("p1", 1, 10u, 20);
	EXPECT_EQ(NextEvent("o1"), "volumes p1=-10");
}

TEST_F(RtpObserverChannel, DominantSpeaker)
{
	Expect(
		Request(Method::ROUTER_CREATE_ACTIVE_SPEAKER_OBSERVER, "r1", createActiveSpeakerObserver("o1")),
		{ true, "", "" });
	Produce("p1", 1);
	Produce("p2", 2);
	Produce("p3", 3);

	// A lone producer, silent, dominates at the first tick.
	Attach("o1", "p1");
	EXPECT_EQ(NextEvent("o1"), "dominant p1");
	EXPECT_EQ(NextEvent("o1", NoEventWait), "none");

	Attach("o1", "p2");
	Attach("o1", "p3");

	// Removing a producer that is not dominant says nothing; removing the
	// dominant one names another at once: closing it is removing it.
	Expect(
		Request(
			Method::RTPOBSERVER_REMOVE_PRODUCER, "o1",
			producerIdBody(Method::RTPOBSERVER_REMOVE_PRODUCER, "p3")),
		{ true, "", "" });
	Expect(
		Request(
			Method::TRANSPORT_CLOSE_PRODUCER, "t1",
			producerIdBody(Method::TRANSPORT_CLOSE_PRODUCER, "p1")),
		{ true, "", "" });
	EXPECT_EQ(NextEvent("o1", std::chrono::milliseconds(0)), "dominant p2");

	// The last one leaves in silence.
	Expect(
		Request(
			Method::RTPOBSERVER_REMOVE_PRODUCER, "o1",
			producerIdBody(Method::RTPOBSERVER_REMOVE_PRODUCER, "p2")),
		{ true, "", "" });
	EXPECT_EQ(NextEvent("o1", NoEventWait), "none");

	// The router no longer feeds it p2.
	const auto dump = Request(Method::ROUTER_DUMP, "r1");
	const auto* router = dump->Body<FBS::Router::DumpResponse>();

	EXPECT_EQ(ToStrings(router->rtpObserverIds()), std::vector<std::string> { "o1" });

	for (const auto* entry : *router->mapProducerIdObserverIds())
	{
		EXPECT_EQ(entry->values()->size(), 0u) << entry->key()->str();
	}
}

TEST_F(RtpObserverChannel, Errors)
{
	Expect(
		Request(
			Method::ROUTER_CREATE_AUDIO_LEVEL_OBSERVER, "r1", createAudioLevelObserver("o1", 1u, 0)),
		{ true, "", "" });
	Expect(
		Request(Method::ROUTER_CREATE_ACTIVE_SPEAKER_OBSERVER, "r1", createActiveSpeakerObserver("o2")),
		{ true, "", "" });
	Produce("a1", 1);
	Produce("v1", 2, Rtp::MediaKind::VIDEO);
	Attach("o2", "a1");

	const auto add = [](const std::string& producerId)
	{ return producerIdBody(Method::RTPOBSERVER_ADD_PRODUCER, producerId); };

	const struct
	{
		const char* name;
		Method method;
		std::string handlerId;
		WorkerDriver::RequestBodyBuilder body;
		Answer answer;
	} cases[] = {
		{ "positive threshold",
			Method::ROUTER_CREATE_AUDIO_LEVEL_OBSERVER,
			"r1",
			createAudioLevelObserver("o3", 1u, 1),
			{ false, "TypeError",
				"invalid threshold value 1 [method:router.createAudioLevelObserver]" } },
		{ "duplicate observer id",
			Method::ROUTER_CREATE_ACTIVE_SPEAKER_OBSERVER,
			"r1",
			createActiveSpeakerObserver("o1"),
			{ false, "Error",
				"an RtpObserver with same id already exists "
				"[method:router.createActiveSpeakerObserver]" } },
		{ "id of another entity",
			Method::ROUTER_CREATE_AUDIO_LEVEL_OBSERVER,
			"r1",
			createAudioLevelObserver("t1", 1u, 0),
			{ false, "Error",
				"Channel request handler with ID t1 already exists "
				"[method:router.createAudioLevelObserver]" } },
		{ "video producer",
			Method::RTPOBSERVER_ADD_PRODUCER,
			"o1",
			add("v1"),
			{ false, "TypeError", "not an audio Producer [method:rtpObserver.addProducer]" } },
		{ "video producer, active speaker",
			Method::RTPOBSERVER_ADD_PRODUCER,
			"o2",
			add("v1"),
			{ false, "TypeError", "not an audio Producer [method:rtpObserver.addProducer]" } },
		{ "twice, active speaker",
			Method::RTPOBSERVER_ADD_PRODUCER,
			"o2",
			add("a1"),
			{ false, "Error", "Producer already in map [method:rtpObserver.addProducer]" } },
		{ "unknown producer",
			Method::RTPOBSERVER_ADD_PRODUCER,
			"o1",
			add("nope"),
			{ false, "Error", "Producer not found [method:rtpObserver.addProducer]" } },
		{ "unknown producer to remove",
			Method::RTPOBSERVER_REMOVE_PRODUCER,
			"o1",
			producerIdBody(Method::RTPOBSERVER_REMOVE_PRODUCER, "nope"),
			{ false, "Error", "Producer not found [method:rtpObserver.removeProducer]" } },
		{ "a method observers do not serve",
			Method::TRANSPORT_DUMP,
			"o1",
			nullptr,
			{ false, "Error", "unknown method 'transport.dump' [method:transport.dump]" } },
		{ "add without its body",
			Method::RTPOBSERVER_ADD_PRODUCER,
			"o1",
			nullptr,
			{ false, "TypeError", "" } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		const auto response = Request(c.method, c.handlerId, c.body);

		ASSERT_NE(response, nullptr);
		EXPECT_FALSE(response->Accepted());
		EXPECT_EQ(response->Error(), c.answer.error);

		if (!c.answer.reason.empty())
		{
			EXPECT_EQ(response->Reason(), c.answer.reason);
		}
	}

	// Refusals left the router's relations as they were: only o2 watches a1.
	const auto dump = Request(Method::ROUTER_DUMP, "r1");
	const auto* router = dump->Body<FBS::Router::DumpResponse>();

	EXPECT_EQ(router->rtpObserverIds()->size(), 2u);

	for (const auto* entry : *router->mapProducerIdObserverIds())
	{
		EXPECT_EQ(
			ToStrings(entry->values()), entry->key()->str() == "a1" ? std::vector<std::string> { "o2" }
																															: std::vector<std::string> {});
	}

	// Closed, an observer answers nothing more.
	Expect(
		Request(
			Method::ROUTER_CLOSE_RTP_OBSERVER, "r1",
			[](flatbuffers::FlatBufferBuilder& builder)
			{
				return std::pair {
					Body::Router_CloseRtpObserverRequest,
					FBS::Router::CreateCloseRtpObserverRequestDirect(builder, "o2").Union()
				};
			}),
		{ true, "", "" });
	Expect(
		Request(Method::RTPOBSERVER_PAUSE, "o2"),
		{ false, "Error", "Channel request handler with ID o2 not found [method:rtpObserver.pause]" });

	const auto after = Request(Method::ROUTER_DUMP, "r1");

	for (const auto* entry : *after->Body<FBS::Router::DumpResponse>()->mapProducerIdObserverIds())
	{
		EXPECT_EQ(entry->values()->size(), 0u) << entry->key()->str();
	}
}
