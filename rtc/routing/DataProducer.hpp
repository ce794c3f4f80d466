#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "FBS/dataProducer_generated.h"
#include "FBS/transport_generated.h"

#include "channel/ChannelSocket.hpp"
#include "rtc/Shared.hpp"
#include "rtc/rtp/SctpStreamParameters.hpp"

namespace RTC
{
	// One inbound data channel of an endpoint, owned by the transport it was
	// produced on. Messages reach it over the transport's SCTP association or
	// as "dataProducer.send" notifications; each one goes up to the transport,
	// and through the router to every data consumer of it.
	class DataProducer : public Channel::ChannelSocket::RequestHandler,
											 public Channel::ChannelSocket::NotificationHandler
	{
	public:
		// Data consumers have the same two types. The values are those of the
		// schema.
		enum class Type : uint8_t
		{
			SCTP = 0,
			DIRECT = 1
		};

		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// A message of `len` bytes came over the control channel.
			virtual void OnDataProducerReceiveData(DataProducer* dataProducer, size_t len) = 0;
			virtual void OnDataProducerMessageReceived(
				DataProducer* dataProducer, const uint8_t* msg, size_t len, uint32_t ppid,
				std::vector<uint16_t>& subchannels, std::optional<uint16_t> requiredSubchannel) = 0;
			virtual void OnDataProducerPaused(DataProducer* dataProducer) = 0;
			virtual void OnDataProducerResumed(DataProducer* dataProducer) = 0;
		};

	public:
		// Throws QuorvelTypeError for a request it cannot honour and the
		// registry's QuorvelError when the id is taken.
		DataProducer(
			RTC::Shared* services, const std::string& dataProducerId, size_t maxMessageLength,
			Listener* owner, const FBS::Transport::ProduceDataRequest* data);
		DataProducer(const DataProducer&) = delete;
		DataProducer& operator=(const DataProducer&) = delete;
		// Tells nobody: the transport reports the closing before deleting.
		~DataProducer() override;

	public:
		Type GetType() const { return this->type; }
		// Meaningful for type sctp only.
		const RTC::SctpStreamParameters& GetSctpStreamParameters() const
		{
			return this->sctpStreamParameters;
		}
		const std::string& GetLabel() const { return this->label; }
		const std::string& GetProtocol() const { return this->protocol; }
		bool IsPaused() const { return this->paused; }
		flatbuffers::Offset<FBS::DataProducer::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::DataProducer::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder) const;
		// A message delivered by the SCTP association, which enforces its own
		// size limit.
		void ReceiveMessage(
			const uint8_t* msg, size_t len, uint32_t ppid, std::vector<uint16_t>& subchannels,
			std::optional<uint16_t> requiredSubchannel);

		// Channel::ChannelSocket::RequestHandler.
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		// Channel::ChannelSocket::NotificationHandler.
	public:
		void HandleNotification(Channel::ChannelNotification* notification) override;

	private:
		void Send(Channel::ChannelNotification* notification);

	public:
		const std::string id;

	private:
		RTC::Shared* shared { nullptr };
		size_t maxMessageSize { 0u };
		Listener* listener { nullptr };
		Type type { Type::SCTP };
		RTC::SctpStreamParameters sctpStreamParameters;
		std::string label;
		std::string protocol;
		bool paused { false };
		// Paused or not.
		uint64_t messagesReceived { 0u };
		uint64_t bytesReceived { 0u };
	};
} // namespace RTC
