/*
 * Declares the router, which sits between three callers: its transports report producer, consumer
 * and data entity events through the Transport::Listener overrides, its RTP observers ask for
 * producers and announce attachments through the RtpObserver::Listener overrides, and the channel
 * hands it requests through HandleRequest. Transports and observers are kept by id, producers and
 * data producers by id and by their links to consumers, observers and data consumers. The owner,
 * through Listener, only lends WebRTC servers.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <flatbuffers/flatbuffers.h>

#include "FBS/router_generated.h"

#include "channel/ChannelSocket.hpp"
#include "rtc/Shared.hpp"
#include "rtc/routing/RtpObserver.hpp"
#include "rtc/routing/Transport.hpp"

namespace RTC
{
	// Only pointers to the server appear here, so a forward declaration is enough.
	class WebRtcServer;

	// One routing domain of the worker, answering requests under its id. It
	// owns its transports and RTP observers, indexes the producers and data
	// producers of its transports, and keeps where media goes: producer to its
	// consumers and observers, data producer to its data consumers. Every
	// packet a producer accepts and every message a data producer receives is
	// fanned out here.
	class Router : public RTC::Transport::Listener,
								 public RTC::RtpObserver::Listener,
								 public Channel::ChannelSocket::RequestHandler
	{
	public:
		// Implemented by whoever creates the router; its one call lends a WebRTC server by id.
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// The owner's WebRTC server with that id, or null.
			virtual RTC::WebRtcServer*
			OnRouterNeedWebRtcServer(Router* router, std::string& webRtcServerId) = 0;
		};

	public:
		// Throws the registry's QuorvelError when the id is taken.
		Router(RTC::Shared* services, const std::string& routerId, Listener* owner);
		// Not copyable: the destructor deletes the transports and observers behind the maps, so a
		// copy would delete them twice.
		Router(const Router&) = delete;
		Router& operator=(const Router&) = delete;
		// Deletes every transport and observer without reporting anything.
		~Router() override;

	public:
		// The returned offset belongs to the given builder and only means something there.
		flatbuffers::Offset<FBS::Router::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;

	private:
		void CheckNoTransport(const std::string& transportId) const;
		void CheckNoRtpObserver(const std::string& rtpObserverId) const;
		RTC::Transport* GetTransportById(const std::string& transportId) const;
		RTC::RtpObserver* GetRtpObserverById(const std::string& rtpObserverId) const;
		void CreateDirectTransport(Channel::ChannelRequest* request);
		void CreatePlainTransport(Channel::ChannelRequest* request);
		void CreatePipeTransport(Channel::ChannelRequest* request);
		void CreateWebRtcTransport(Channel::ChannelRequest* request);
		// Takes a WebRTC server such as the listener's OnRouterNeedWebRtcServer returns.
		void CreateWebRtcTransportWithServer(
			Channel::ChannelRequest* request, RTC::WebRtcServer* webRtcServer);
		// Generic over the concrete observer type and its options type.
		template <typename Observer, typename Options>
		void CreateRtpObserver(const std::string& rtpObserverId, const Options* options);
		void CloseTransport(Channel::ChannelRequest* request);
		void CloseRtpObserver(Channel::ChannelRequest* request);
		// Reports and deletes the transport's entities, then the transport.
		void RemoveTransport(RTC::Transport* transport);

		// RTC::Transport::Listener.
	public:
		void OnTransportNewProducer(RTC::Transport* transport, RTC::Producer* producer) override;
		void OnTransportProducerClosed(RTC::Transport* transport, RTC::Producer* producer) override;
		void OnTransportProducerPaused(RTC::Transport* transport, RTC::Producer* producer) override;
		void OnTransportProducerResumed(RTC::Transport* transport, RTC::Producer* producer) override;
		void OnTransportProducerNewRtpStream(
			RTC::Transport* transport, RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream,
			uint32_t mappedSsrc) override;
		void OnTransportProducerRtpStreamScore(
			RTC::Transport* transport, RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream,
			uint8_t score, uint8_t previousScore) override;
		void OnTransportProducerRtcpSenderReport(
			RTC::Transport* transport, RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream,
			bool first) override;
		void OnTransportProducerRtpPacketReceived(
			RTC::Transport* transport, RTC::Producer* producer, RTC::RTP::Packet* packet) override;
		// Answers through worstRemoteFractionLost, a reference the transport reads once the call
		// returns.
		void OnTransportNeedWorstRemoteFractionLost(
			RTC::Transport* transport, RTC::Producer* producer, uint32_t mappedSsrc,
			uint8_t& worstRemoteFractionLost) override;
		void OnTransportNewConsumer(
			RTC::Transport* transport, RTC::Consumer* consumer, const std::string& producerId) override;
		void OnTransportConsumerClosed(RTC::Transport* transport, RTC::Consumer* consumer) override;
		void
		OnTransportConsumerProducerClosed(RTC::Transport* transport, RTC::Consumer* consumer) override;
		void OnTransportDataProducerPaused(
			RTC::Transport* transport, RTC::DataProducer* dataProducer) override;
		void OnTransportDataProducerResumed(
			RTC::Transport* transport, RTC::DataProducer* dataProducer) override;
		void OnTransportConsumerKeyFrameRequested(
			RTC::Transport* transport, RTC::Consumer* consumer, uint32_t mappedSsrc) override;
		void
		OnTransportNewDataProducer(RTC::Transport* transport, RTC::DataProducer* dataProducer) override;
		void OnTransportDataProducerClosed(
			RTC::Transport* transport, RTC::DataProducer* dataProducer) override;
		void OnTransportDataProducerMessageReceived(
			RTC::Transport* transport, RTC::DataProducer* dataProducer, const uint8_t* msg, size_t len,
			uint32_t ppid, std::vector<uint16_t>& subchannels,
			std::optional<uint16_t> requiredSubchannel) override;
		void OnTransportNewDataConsumer(
			RTC::Transport* transport, RTC::DataConsumer* dataConsumer,
			std::string& dataProducerId) override;
		void OnTransportDataConsumerClosed(
			RTC::Transport* transport, RTC::DataConsumer* dataConsumer) override;
		void OnTransportDataConsumerDataProducerClosed(
			RTC::Transport* transport, RTC::DataConsumer* dataConsumer) override;
		void OnTransportListenServerClosed(RTC::Transport* transport) override;

		// Channel::ChannelSocket::RequestHandler.
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		// RTC::RtpObserver::Listener.
	public:
		// Per the RtpObserver::Listener contract, throws QuorvelError instead of returning null
		// for an unknown producer id.
		RTC::Producer*
		RtpObserverGetProducer(RTC::RtpObserver* rtpObserver, const std::string& producerId) override;
		void OnRtpObserverAddProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer) override;
		void
		OnRtpObserverRemoveProducer(RTC::RtpObserver* rtpObserver, RTC::Producer* producer) override;

	public:
		// Fixed at construction; the constructor throws if another holder already has this id.
		const std::string id;

	private:
		// Shared services handed in by the constructor.
		RTC::Shared* shared { nullptr };
		// Lends the worker's WebRTC servers.
		Listener* listener { nullptr };
		// Owned.
		absl::flat_hash_map<std::string, RTC::Transport*> mapTransports;
		// Owned like mapTransports: the destructor deletes these observers too.
		absl::flat_hash_map<std::string, RTC::RtpObserver*> mapRtpObservers;
		// Not owning: the transports own these entities.
		absl::flat_hash_map<RTC::Producer*, absl::flat_hash_set<RTC::Consumer*>> mapProducerConsumers;
		// Reverse of mapProducerConsumers: each consumer's producer, so a closing consumer finds
		// its producer's set without a search.
		absl::flat_hash_map<RTC::Consumer*, RTC::Producer*> mapConsumerProducer;
		// Producers to the observers attached to them, which receive those producers' packets and
		// pause state.
		absl::flat_hash_map<RTC::Producer*, absl::flat_hash_set<RTC::RtpObserver*>>
			mapProducerRtpObservers;
		// Producers of every transport by id, the index that producer lookups such as
		// RtpObserverGetProducer can answer from.
		absl::flat_hash_map<std::string, RTC::Producer*> mapProducers;
		absl::flat_hash_map<RTC::DataProducer*, absl::flat_hash_set<RTC::DataConsumer*>>
			mapDataProducerDataConsumers;
		// Reverse of mapDataProducerDataConsumers, the data-side counterpart of
		// mapConsumerProducer.
		absl::flat_hash_map<RTC::DataConsumer*, RTC::DataProducer*> mapDataConsumerDataProducer;
		// Data producers of every transport by id.
		absl::flat_hash_map<std::string, RTC::DataProducer*> mapDataProducers;
	};
} // namespace RTC
