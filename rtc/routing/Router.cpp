// Owns the transports and RTP observers of one router, keyed by id, and answers the router's
// channel requests. Transports report each producer, consumer, data producer and data consumer
// through the OnTransport* callbacks, and the router keeps the relation maps from them. It uses
// those maps to pass packets, scores, sender reports and pause or resume from a producer to its
// consumers and observers. Each create request follows the same order: check the id, build the
// object in a unique_ptr, take its dump, then move it into the map and accept. Closing goes the
// other way: entities are closed first, so their callbacks empty the relation maps, and the owner
// is deleted last.
#define QV_CLASS "RTC::Router"

#include "rtc/routing/Router.hpp"

#include <memory>

#include "channel/ChannelRequest.hpp"
#include "rtc/routing/ActiveSpeakerObserver.hpp"
#include "rtc/routing/AudioLevelObserver.hpp"
#include "rtc/routing/Consumer.hpp"
#include "rtc/routing/DataConsumer.hpp"
#include "rtc/routing/DataProducer.hpp"
#include "rtc/routing/Producer.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/SharedPacket.hpp"
#include "rtc/transports/DirectTransport.hpp"
#include "rtc/transports/PipeTransport.hpp"
#include "rtc/transports/PlainTransport.hpp"
#include "rtc/transports/WebRtcServer.hpp"
#include "rtc/transports/WebRtcTransport.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/Fbs.hpp"

namespace RTC
{
	namespace
	{
		// One entry per key: its id and the ids of its set, the set possibly empty.
		template <typename Map>
		std::vector<flatbuffers::Offset<FBS::Common::StringStringArray>>
		IdListsOf(flatbuffers::FlatBufferBuilder& builder, const Map& map)
		{
			// One entry per key of the map, so reserving the map's size avoids regrowth.
			std::vector<flatbuffers::Offset<FBS::Common::StringStringArray>> entries;

			entries.reserve(map.size());

			for (const auto& [key, set] : map)
			{
				// Every value string has to exist in the builder before the table that points to
				// it, so the ids of the set are created before the entry itself.
				std::vector<flatbuffers::Offset<flatbuffers::String>> values;

				values.reserve(set.size());

				for (const auto* value : set)
				{
					values.push_back(builder.CreateString(value->id));
				}

				// The Direct helper copies the key id and the offset vector into the builder. For
				// a producer p1 with consumers c1 and c2 this gives ("p1", ["c1","c2"]), and for a
				// producer with no consumers it gives ("p1", []).
				entries.push_back(
					FBS::Common::CreateStringStringArrayDirect(builder, key->id.c_str(), &values));
			}

			return entries;
		}

		// One entry per key, pairing the key's id with the id of the single object it maps to. For
		// example, consumer c1 of producer p1 gives ("c1","p1"). Both the key and the value must
		// expose an `id` string.
		template <typename Map>
		std::vector<flatbuffers::Offset<FBS::Common::StringString>>
		IdPairsOf(flatbuffers::FlatBufferBuilder& builder, const Map& map)
		{
			std::vector<flatbuffers::Offset<FBS::Common::StringString>> entries;

			entries.reserve(map.size());

			for (const auto& [key, value] : map)
			{
				entries.push_back(
					FBS::Common::CreateStringStringDirect(builder, key->id.c_str(), value->id.c_str()));
			}

			return entries;
		}
	} // namespace

	Router::Router(RTC::Shared* services, const std::string& routerId, Listener* owner)
			: id(routerId), shared(services), listener(owner)
	{
		// Only requests are routed here; the notification handler is passed as null.
		this->shared->channelMessageRegistrator->RegisterHandler(
			this->id, /*channelRequestHandler*/ this, /*channelNotificationHandler*/ nullptr);
	}

	Router::~Router()
	{
		// The handler goes away before the objects it would reach are deleted.
		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);

		// A transport's destructor deletes its entities without reporting them.
		for (auto& [transportId, transport] : this->mapTransports)
		{
			delete transport;
		}
		this->mapTransports.clear();

		for (auto& [rtpObserverId, rtpObserver] : this->mapRtpObservers)
		{
			delete rtpObserver;
		}
		this->mapRtpObservers.clear();

		// After the deletes above, these maps hold only dangling pointers. They are cleared
		// without being dereferenced.
		this->mapProducerConsumers.clear();
		this->mapConsumerProducer.clear();
		this->mapProducerRtpObservers.clear();
		this->mapProducers.clear();
		this->mapDataProducerDataConsumers.clear();
		this->mapDataConsumerDataProducer.clear();
		this->mapDataProducers.clear();
	}

	flatbuffers::Offset<FBS::Router::DumpResponse>
	Router::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// All vectors and strings are finished before CreateDumpResponseDirect because a
		// flatbuffers table can only refer to objects built before it.
		const auto transportIds = Utils::Fbs::KeysOf(builder, this->mapTransports);
		const auto rtpObserverIds = Utils::Fbs::KeysOf(builder, this->mapRtpObservers);
		const auto mapProducerIdConsumerIds = IdListsOf(builder, this->mapProducerConsumers);
		const auto mapConsumerIdProducerId = IdPairsOf(builder, this->mapConsumerProducer);
		const auto mapProducerIdObserverIds = IdListsOf(builder, this->mapProducerRtpObservers);
		const auto mapDataProducerIdDataConsumerIds =
			IdListsOf(builder, this->mapDataProducerDataConsumers);
		const auto mapDataConsumerIdDataProducerId =
			IdPairsOf(builder, this->mapDataConsumerDataProducer);

		return FBS::Router::CreateDumpResponseDirect(
			builder, this->id.c_str(), &transportIds, &rtpObserverIds, &mapProducerIdConsumerIds,
			&mapConsumerIdProducerId, &mapProducerIdObserverIds, &mapDataProducerIdDataConsumerIds,
			&mapDataConsumerIdDataProducerId);
	}

	void Router::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case FBS::Request::Method::ROUTER_DUMP:
			{
				// The dump goes into the builder that the request's Accept serializes from.
				auto dump = FillBuffer(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::Router_DumpResponse, dump);

				break;
			}

			case FBS::Request::Method::ROUTER_CREATE_WEBRTC_TRANSPORT:
			{
				CreateWebRtcTransport(request);

				break;
			}

			case FBS::Request::Method::ROUTER_CREATE_WEBRTC_TRANSPORT_WITH_SERVER:
			{
				const auto* body = request->GetBody<FBS::Router::CreateWebRtcTransportRequest>();

				// The transport id is tested before the server is looked for.
				CheckNoTransport(body->transportId()->str());

				// listenMode is a union, and this accessor returns null when the union holds any
				// other member.
				const auto* listenServer = body->options()->listenMode_as_ListenServer();

				if (!listenServer)
				{
					ThrowTypeError("missing listenMode ListenServer in options");
				}

				std::string webRtcServerId = listenServer->webRtcServerId()->str();

				// The owner resolves the server id; null means no server has that id.
				auto* webRtcServer = this->listener->OnRouterNeedWebRtcServer(this, webRtcServerId);

				if (!webRtcServer)
				{
					ThrowError("wrong webRtcServerId (no associated WebRtcServer found)");
				}

				// This path does not check the transport id again; it relies on the check made
				// above, before the server lookup.
				CreateWebRtcTransportWithServer(request, webRtcServer);

				break;
			}

			case FBS::Request::Method::ROUTER_CREATE_PLAIN_TRANSPORT:
			{
				CreatePlainTransport(request);

				break;
			}

			case FBS::Request::Method::ROUTER_CREATE_PIPE_TRANSPORT:
			{
				CreatePipeTransport(request);

				break;
			}

			case FBS::Request::Method::ROUTER_CREATE_DIRECT_TRANSPORT:
			{
				CreateDirectTransport(request);

				break;
			}

			case FBS::Request::Method::ROUTER_CLOSE_TRANSPORT:
			{
				CloseTransport(request);

				break;
			}

			case FBS::Request::Method::ROUTER_CREATE_ACTIVE_SPEAKER_OBSERVER:
			{
				const auto* body = request->GetBody<FBS::Router::CreateActiveSpeakerObserverRequest>();

				// The observer's dump is not returned; the request is accepted with an empty body.
				CreateRtpObserver<RTC::ActiveSpeakerObserver>(
					body->rtpObserverId()->str(), body->options());

				request->Accept();

				break;
			}

			case FBS::Request::Method::ROUTER_CREATE_AUDIO_LEVEL_OBSERVER:
			{
				const auto* body = request->GetBody<FBS::Router::CreateAudioLevelObserverRequest>();

				CreateRtpObserver<RTC::AudioLevelObserver>(body->rtpObserverId()->str(), body->options());

				request->Accept();

				break;
			}

			case FBS::Request::Method::ROUTER_CLOSE_RTP_OBSERVER:
			{
				CloseRtpObserver(request);

				break;
			}

			default:
			{
				// Any other method is refused by throwing.
				ThrowError("unknown method");
			}
		}
	}

	// Called before any construction, because the assignment into mapTransports would otherwise
	// replace the pointer of an existing transport with the same id.
	void Router::CheckNoTransport(const std::string& transportId) const
	{
		if (this->mapTransports.contains(transportId))
		{
			ThrowError("a Transport with same id already exists");
		}
	}

	void Router::CheckNoRtpObserver(const std::string& rtpObserverId) const
	{
		if (this->mapRtpObservers.contains(rtpObserverId))
		{
			ThrowError("an RtpObserver with same id already exists");
		}
	}

	// Throws instead of returning null, so callers use the result without checking it.
	RTC::Transport* Router::GetTransportById(const std::string& transportId) const
	{
		auto it = this->mapTransports.find(transportId);

		if (it == this->mapTransports.end())
		{
			ThrowError("Transport not found");
		}

		return it->second;
	}

	RTC::RtpObserver* Router::GetRtpObserverById(const std::string& rtpObserverId) const
	{
		auto it = this->mapRtpObservers.find(rtpObserverId);

		if (it == this->mapRtpObservers.end())
		{
			ThrowError("RtpObserver not found");
		}

		return it->second;
	}

	void Router::CreateDirectTransport(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Router::CreateDirectTransportRequest>();
		const std::string transportId = body->transportId()->str();

		// A duplicate id throws here, before anything is built or answered.
		CheckNoTransport(transportId);

		// A constructor that throws leaves nothing behind.
		auto transport =
			std::make_unique<RTC::DirectTransport>(this->shared, transportId, this, body->options());
		// The dump is taken while the unique_ptr still owns the transport. If FillBuffer throws,
		// the transport is deleted and the map stays unchanged.
		auto dump = transport->FillBuffer(Channel::ChannelRequest::bufferBuilder);

		// The map takes ownership only after every step that can throw has passed.
		this->mapTransports[transportId] = transport.release();

		request->Accept(FBS::Response::Body::DirectTransport_DumpResponse, dump);
	}

	void Router::CreateWebRtcTransport(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Router::CreateWebRtcTransportRequest>();
		const std::string transportId = body->transportId()->str();

		CheckNoTransport(transportId);

		// A constructor that throws leaves nothing behind.
		auto transport =
			std::make_unique<RTC::WebRtcTransport>(this->shared, transportId, this, body->options());
		auto dump = transport->FillBuffer(Channel::ChannelRequest::bufferBuilder);

		this->mapTransports[transportId] = transport.release();

		request->Accept(FBS::Response::Body::WebRtcTransport_DumpResponse, dump);
	}

	void Router::CreateWebRtcTransportWithServer(
		Channel::ChannelRequest* request, RTC::WebRtcServer* webRtcServer)
	{
		const auto* body = request->GetBody<FBS::Router::CreateWebRtcTransportRequest>();
		const std::string transportId = body->transportId()->str();
		const auto* options = body->options();
		// The candidates come from the server, filtered and ordered by the udp/tcp flags, before
		// the transport that will use them is built.
		const auto iceCandidates = webRtcServer->GetIceCandidates(
			options->enableUdp(), options->enableTcp(), options->preferUdp(), options->preferTcp());

		// A constructor that throws leaves nothing behind.
		auto transport = std::make_unique<RTC::WebRtcTransport>(
			this->shared, transportId, this, webRtcServer, iceCandidates, options);
		auto dump = transport->FillBuffer(Channel::ChannelRequest::bufferBuilder);

		// As with the other transports, ownership moves into the map only after the dump
		// succeeded.
		this->mapTransports[transportId] = transport.release();

		request->Accept(FBS::Response::Body::WebRtcTransport_DumpResponse, dump);
	}

	void Router::CreatePlainTransport(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Router::CreatePlainTransportRequest>();
		const std::string transportId = body->transportId()->str();

		CheckNoTransport(transportId);

		// A constructor that throws leaves nothing behind.
		auto transport =
			std::make_unique<RTC::PlainTransport>(this->shared, transportId, this, body->options());
		auto dump = transport->FillBuffer(Channel::ChannelRequest::bufferBuilder);

		this->mapTransports[transportId] = transport.release();

		request->Accept(FBS::Response::Body::PlainTransport_DumpResponse, dump);
	}

	void Router::CreatePipeTransport(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Router::CreatePipeTransportRequest>();
		const std::string transportId = body->transportId()->str();

		CheckNoTransport(transportId);

		// A constructor that throws leaves nothing behind.
		auto transport =
			std::make_unique<RTC::PipeTransport>(this->shared, transportId, this, body->options());
		auto dump = transport->FillBuffer(Channel::ChannelRequest::bufferBuilder);

		this->mapTransports[transportId] = transport.release();

		request->Accept(FBS::Response::Body::PipeTransport_DumpResponse, dump);
	}

	template <typename Observer, typename Options>
	void Router::CreateRtpObserver(const std::string& rtpObserverId, const Options* options)
	{
		// A duplicate observer id throws before the observer is built.
		CheckNoRtpObserver(rtpObserverId);

		// A constructor that throws leaves nothing behind.
		auto rtpObserver = std::make_unique<Observer>(this->shared, rtpObserverId, this, options);

		// The map owns the observer from here; it is deleted in CloseRtpObserver or in the
		// destructor.
		this->mapRtpObservers[rtpObserverId] = rtpObserver.release();
	}

	void Router::CloseTransport(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Router::CloseTransportRequest>();

		// An unknown id throws here, so nothing is removed and the request is not accepted.
		RemoveTransport(GetTransportById(body->transportId()->str()));

		request->Accept();
	}

	void Router::CloseRtpObserver(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Router::CloseRtpObserverRequest>();
		// An unknown id throws, and the request is left unaccepted.
		auto* rtpObserver = GetRtpObserverById(body->rtpObserverId()->str());

		// Every producer's observer set is cleaned as well, so later packets and pause or resume
		// events never reach the deleted observer. The observer's RemoveProducer is not called on
		// this path.
		this->mapRtpObservers.erase(rtpObserver->id);

		for (auto& [producer, rtpObservers] : this->mapProducerRtpObservers)
		{
			rtpObservers.erase(rtpObserver);
		}

		delete rtpObserver;

		request->Accept();
	}

	void Router::RemoveTransport(RTC::Transport* transport)
	{
		// The relation maps are clean once its entities are reported.
		transport->CloseProducersAndConsumers();

		// The transport is still alive here, so its id can be read; it is deleted only after the
		// map entry is gone.
		this->mapTransports.erase(transport->id);

		delete transport;
	}

	void Router::OnTransportNewProducer(RTC::Transport* /*transport*/, RTC::Producer* producer)
	{
		// A repeated pointer is an internal inconsistency and asserts. A repeated id comes from
		// the request and throws instead.
		Assert(
			!this->mapProducerConsumers.contains(producer),
			"Producer already present in mapProducerConsumers");

		if (this->mapProducers.contains(producer->id))
		{
			ThrowError("Producer already present in mapProducers [producerId:%s]", producer->id.c_str());
		}

		this->mapProducers[producer->id] = producer;
		// Empty sets are created now so that the later .at(producer) lookups for this producer do
		// not throw.
		this->mapProducerConsumers[producer];
		this->mapProducerRtpObservers[producer];
	}

	void Router::OnTransportProducerClosed(RTC::Transport* /*transport*/, RTC::Producer* producer)
	{
		// The producer must be in all three maps, which OnTransportNewProducer sets up together.
		auto consumersIt = this->mapProducerConsumers.find(producer);

		Assert(
			consumersIt != this->mapProducerConsumers.end(),
			"Producer not present in mapProducerConsumers");
		Assert(this->mapProducers.contains(producer->id), "Producer not present in mapProducers");

		auto observersIt = this->mapProducerRtpObservers.find(producer);

		Assert(
			observersIt != this->mapProducerRtpObservers.end(),
			"Producer not present in mapProducerRtpObservers");

		// Each consumer reports back through its transport and is deleted inside
		// this call; the set it belongs to stays untouched until the walk ends.
		for (auto* consumer : consumersIt->second)
		{
			consumer->ProducerClosed();
		}

		// Observers drop the producer after the consumers are closed. The three map entries are
		// erased only after both walks, while nothing iterates them.
		for (auto* rtpObserver : observersIt->second)
		{
			rtpObserver->RemoveProducer(producer);
		}

		this->mapProducers.erase(producer->id);
		this->mapProducerConsumers.erase(producer);
		this->mapProducerRtpObservers.erase(producer);
	}

	void Router::OnTransportProducerPaused(RTC::Transport* /*transport*/, RTC::Producer* producer)
	{
		// .at requires the producer to be registered, while the observers map below is looked up
		// with find, so a missing entry there is simply skipped.
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->ProducerPaused();
		}

		if (auto it = this->mapProducerRtpObservers.find(producer);
				it != this->mapProducerRtpObservers.end())
		{
			for (auto* rtpObserver : it->second)
			{
				rtpObserver->ProducerPaused(producer);
			}
		}
	}

	void Router::OnTransportProducerResumed(RTC::Transport* /*transport*/, RTC::Producer* producer)
	{
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->ProducerResumed();
		}

		if (auto it = this->mapProducerRtpObservers.find(producer);
				it != this->mapProducerRtpObservers.end())
		{
			for (auto* rtpObserver : it->second)
			{
				rtpObserver->ProducerResumed(producer);
			}
		}
	}

	// Only consumers that already exist hear of the new stream; consumers added later get every
	// stream replayed in OnTransportNewConsumer.
	void Router::OnTransportProducerNewRtpStream(
		RTC::Transport* /*transport*/, RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream,
		uint32_t mappedSsrc)
	{
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->ProducerNewRtpStream(rtpStream, mappedSsrc);
		}
	}

	void Router::OnTransportProducerRtpStreamScore(
		RTC::Transport* /*transport*/, RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream,
		uint8_t score, uint8_t previousScore)
	{
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->ProducerRtpStreamScore(rtpStream, score, previousScore);
		}
	}

	void Router::OnTransportProducerRtcpSenderReport(
		RTC::Transport* /*transport*/, RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream,
		bool first)
	{
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->ProducerRtcpSenderReport(rtpStream, first);
		}
	}

	void Router::OnTransportProducerRtpPacketReceived(
		RTC::Transport* /*transport*/, RTC::Producer* producer, RTC::RTP::Packet* packet)
	{
		// Consumers are served before observers, so observers see the packet with whatever mid the
		// last consumer with a non-empty mid wrote.
		const auto& consumers = this->mapProducerConsumers.at(producer);

		if (!consumers.empty())
		{
			// The first consumer that keeps the packet for retransmission stores
			// the one copy of this fan-out; the others share it.
			RTC::RTP::SharedPacket sharedPacket;

			for (auto* consumer : consumers)
			{
				const auto& mid = consumer->GetRtpParameters().mid;

				// The rewrite stays for the consumers after this one.
				if (!mid.empty())
				{
					// For example, consumers in order A with mid "1", B with mid "" and C with mid
					// "2": A sends "1", B also sends "1", and C and the observers see "2".
					packet->UpdateMid(mid);
				}

				consumer->SendRtpPacket(packet, sharedPacket);

				if (sharedPacket.HasPacket())
				{
					// Once one consumer has stored a copy, every later consumer must still be
					// handling that same packet, since all of them share the copy.
					sharedPacket.AssertSamePacket(packet);
				}
			}
		}

		if (auto it = this->mapProducerRtpObservers.find(producer);
				it != this->mapProducerRtpObservers.end())
		{
			for (auto* rtpObserver : it->second)
			{
				rtpObserver->ReceiveRtpPacket(producer, packet);
			}
		}
	}

	void Router::OnTransportNeedWorstRemoteFractionLost(
		RTC::Transport* /*transport*/, RTC::Producer* producer, uint32_t mappedSsrc,
		uint8_t& worstRemoteFractionLost)
	{
		// The same reference passes through every consumer in turn, so the value on return
		// reflects all consumers of this mapped SSRC, starting from whatever the caller put in.
		for (auto* consumer : this->mapProducerConsumers.at(producer))
		{
			consumer->NeedWorstRemoteFractionLost(mappedSsrc, worstRemoteFractionLost);
		}
	}

	void Router::OnTransportNewConsumer(
		RTC::Transport* /*transport*/, RTC::Consumer* consumer, const std::string& producerId)
	{
		// An unknown producer id throws before any map or the consumer is touched.
		auto producerIt = this->mapProducers.find(producerId);

		if (producerIt == this->mapProducers.end())
		{
			ThrowError("Producer not found [producerId:%s]", producerId.c_str());
		}

		auto* producer = producerIt->second;
		auto consumersIt = this->mapProducerConsumers.find(producer);

		Assert(
			consumersIt != this->mapProducerConsumers.end(),
			"Producer not present in mapProducerConsumers");
		Assert(
			!this->mapConsumerProducer.contains(consumer),
			"Consumer already present in mapConsumerProducer");

		// Before it is indexed and learns the producer's streams.
		if (producer->IsPaused())
		{
			consumer->ProducerPaused();
		}

		// The consumer joins both maps before the replay, so callbacks caused by the replay find
		// it already related.
		consumersIt->second.insert(consumer);
		this->mapConsumerProducer[consumer] = producer;

		// Every stream the producer already has is replayed with its mapped SSRC. Streams created
		// later come through OnTransportProducerNewRtpStream.
		for (const auto& [rtpStream, mappedSsrc] : producer->GetRtpStreams())
		{
			consumer->ProducerRtpStream(rtpStream, mappedSsrc);
		}

		// The pointer refers to the producer's live score vector, with one entry per encoding and
		// 0 for encodings that have no stream yet.
		consumer->ProducerRtpStreamScores(producer->GetRtpStreamScores());
	}

	void Router::OnTransportConsumerClosed(RTC::Transport* /*transport*/, RTC::Consumer* consumer)
	{
		// The consumer is removed from both directions: it leaves its producer's set and loses its
		// own entry.
		auto producerIt = this->mapConsumerProducer.find(consumer);

		Assert(
			producerIt != this->mapConsumerProducer.end(), "Consumer not present in mapConsumerProducer");

		auto consumersIt = this->mapProducerConsumers.find(producerIt->second);

		Assert(
			consumersIt != this->mapProducerConsumers.end(),
			"Producer not present in mapProducerConsumers");

		consumersIt->second.erase(consumer);
		this->mapConsumerProducer.erase(producerIt);
	}

	void
	Router::OnTransportConsumerProducerClosed(RTC::Transport* /*transport*/, RTC::Consumer* consumer)
	{
		// Only the consumer-to-producer entry goes here, unlike in OnTransportConsumerClosed,
		// which also edits the producer's set.
		auto producerIt = this->mapConsumerProducer.find(consumer);

		Assert(
			producerIt != this->mapConsumerProducer.end(), "Consumer not present in mapConsumerProducer");

		// The producer's whole set is being walked and goes when the walk ends.
		this->mapConsumerProducer.erase(producerIt);
	}

	void Router::OnTransportDataProducerPaused(
		RTC::Transport* /*transport*/, RTC::DataProducer* dataProducer)
	{
		// .at throws unless the data producer was registered by OnTransportNewDataProducer.
		for (auto* dataConsumer : this->mapDataProducerDataConsumers.at(dataProducer))
		{
			dataConsumer->DataProducerPaused();
		}
	}

	void Router::OnTransportDataProducerResumed(
		RTC::Transport* /*transport*/, RTC::DataProducer* dataProducer)
	{
		for (auto* dataConsumer : this->mapDataProducerDataConsumers.at(dataProducer))
		{
			dataConsumer->DataProducerResumed();
		}
	}

	void Router::OnTransportConsumerKeyFrameRequested(
		RTC::Transport* /*transport*/, RTC::Consumer* consumer, uint32_t mappedSsrc)
	{
		// The request goes to the consumer's producer, with the mapped SSRC the consumer knows.
		// .at throws for a consumer that was never registered.
		this->mapConsumerProducer.at(consumer)->RequestKeyFrame(mappedSsrc);
	}

	void
	Router::OnTransportNewDataProducer(RTC::Transport* /*transport*/, RTC::DataProducer* dataProducer)
	{
		// As for producers, a repeated pointer asserts and a repeated id throws.
		Assert(
			!this->mapDataProducerDataConsumers.contains(dataProducer),
			"DataProducer already present in mapDataProducerDataConsumers");

		if (this->mapDataProducers.contains(dataProducer->id))
		{
			ThrowError(
				"DataProducer already present in mapDataProducers [dataProducerId:%s]",
				dataProducer->id.c_str());
		}

		this->mapDataProducers[dataProducer->id] = dataProducer;
		// An empty set is created so that later .at(dataProducer) lookups succeed.
		this->mapDataProducerDataConsumers[dataProducer];
	}

	void Router::OnTransportDataProducerClosed(
		RTC::Transport* /*transport*/, RTC::DataProducer* dataProducer)
	{
		auto dataConsumersIt = this->mapDataProducerDataConsumers.find(dataProducer);

		Assert(
			dataConsumersIt != this->mapDataProducerDataConsumers.end(),
			"DataProducer not present in mapDataProducerDataConsumers");
		Assert(
			this->mapDataProducers.contains(dataProducer->id),
			"DataProducer not present in mapDataProducers");

		// Each data consumer is deleted by its transport inside this call.
		for (auto* dataConsumer : dataConsumersIt->second)
		{
			dataConsumer->DataProducerClosed();
		}

		// Data producers have no observers, so two maps are enough to clean.
		this->mapDataProducers.erase(dataProducer->id);
		this->mapDataProducerDataConsumers.erase(dataProducer);
	}

	// The subchannel list is passed by reference to each data consumer in turn.
	void Router::OnTransportDataProducerMessageReceived(
		RTC::Transport* /*transport*/, RTC::DataProducer* dataProducer, const uint8_t* msg, size_t len,
		uint32_t ppid, std::vector<uint16_t>& subchannels, std::optional<uint16_t> requiredSubchannel)
	{
		// Each data consumer applies its own filters.
		for (auto* dataConsumer : this->mapDataProducerDataConsumers.at(dataProducer))
		{
			dataConsumer->SendMessage(msg, len, ppid, subchannels, requiredSubchannel);
		}
	}

	void Router::OnTransportNewDataConsumer(
		RTC::Transport* /*transport*/, RTC::DataConsumer* dataConsumer, std::string& dataProducerId)
	{
		// An unknown data producer id throws before any change is made.
		auto dataProducerIt = this->mapDataProducers.find(dataProducerId);

		if (dataProducerIt == this->mapDataProducers.end())
		{
			ThrowError("DataProducer not found [dataProducerId:%s]", dataProducerId.c_str());
		}

		auto* dataProducer = dataProducerIt->second;
		auto dataConsumersIt = this->mapDataProducerDataConsumers.find(dataProducer);

		Assert(
			dataConsumersIt != this->mapDataProducerDataConsumers.end(),
			"DataProducer not present in mapDataProducerDataConsumers");
		Assert(
			!this->mapDataConsumerDataProducer.contains(dataConsumer),
			"DataConsumer already present in mapDataConsumerDataProducer");

		// A consumer of a paused data producer is told so before it is indexed. Unlike media,
		// there are no streams to replay.
		if (dataProducer->IsPaused())
		{
			dataConsumer->DataProducerPaused();
		}

		dataConsumersIt->second.insert(dataConsumer);
		this->mapDataConsumerDataProducer[dataConsumer] = dataProducer;
	}

	void Router::OnTransportDataConsumerClosed(
		RTC::Transport* /*transport*/, RTC::DataConsumer* dataConsumer)
	{
		auto dataProducerIt = this->mapDataConsumerDataProducer.find(dataConsumer);

		Assert(
			dataProducerIt != this->mapDataConsumerDataProducer.end(),
			"DataConsumer not present in mapDataConsumerDataProducer");

		auto dataConsumersIt = this->mapDataProducerDataConsumers.find(dataProducerIt->second);

		Assert(
			dataConsumersIt != this->mapDataProducerDataConsumers.end(),
			"DataProducer not present in mapDataProducerDataConsumers");

		// Both directions are cleaned, as in OnTransportConsumerClosed.
		dataConsumersIt->second.erase(dataConsumer);
		this->mapDataConsumerDataProducer.erase(dataProducerIt);
	}

	void Router::OnTransportDataConsumerDataProducerClosed(
		RTC::Transport* /*transport*/, RTC::DataConsumer* dataConsumer)
	{
		auto dataProducerIt = this->mapDataConsumerDataProducer.find(dataConsumer);

		Assert(
			dataProducerIt != this->mapDataConsumerDataProducer.end(),
			"DataConsumer not present in mapDataConsumerDataProducer");

		// Only this entry goes; the data producer's set is dropped by
		// OnTransportDataProducerClosed after its walk.
		this->mapDataConsumerDataProducer.erase(dataProducerIt);
	}

	void Router::OnTransportListenServerClosed(RTC::Transport* transport)
	{
		// The transport is removed as on a close request, but there is no request to accept.
		Assert(this->mapTransports.contains(transport->id), "Transport not present in mapTransports");

		RemoveTransport(transport);
	}

	RTC::Producer*
	Router::RtpObserverGetProducer(RTC::RtpObserver* /*rtpObserver*/, const std::string& producerId)
	{
		// Observers look producers up by id and get a throw instead of null when the id is
		// unknown.
		auto it = this->mapProducers.find(producerId);

		if (it == this->mapProducers.end())
		{
			ThrowError("Producer not found");
		}

		return it->second;
	}

	void Router::OnRtpObserverAddProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer)
	{
		// operator[] creates the producer's set if it is missing, and the set keeps each observer
		// once.
		this->mapProducerRtpObservers[producer].insert(rtpObserver);
	}

	void Router::OnRtpObserverRemoveProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer)
	{
		this->mapProducerRtpObservers[producer].erase(rtpObserver);
	}
} // namespace RTC
