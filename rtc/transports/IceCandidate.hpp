#pragma once

#include <cstdint>
#include <string>

#include <flatbuffers/flatbuffers.h>

#include "FBS/webRtcTransport_generated.h"

#include "rtc/transports/TransportTuple.hpp"

namespace RTC
{
	class UdpSocket;
	class TcpServer;
} // namespace RTC

namespace RTC::ICE
{
	// One local host candidate offered to the peer: a UDP socket or a TCP server
	// of the worker. Only reported; an ICE-lite agent never receives remote
	// candidates.
	class IceCandidate
	{
	public:
		enum class CandidateType : uint8_t
		{
			HOST = 1
		};

		enum class TcpCandidateType : uint8_t
		{
			PASSIVE = 1
		};

	public:
		// RFC 8445 section 5.1.2.1 with type preference 64 (host) and component 1.
		static constexpr uint32_t ComputePriority(uint16_t localPreference)
		{
			return (uint32_t { 64u } << 24) + (uint32_t { localPreference } << 8) + (256u - 1u);
		}
		static FBS::WebRtcTransport::IceCandidateType CandidateTypeToFbs(CandidateType type);
		static CandidateType CandidateTypeFromFbs(FBS::WebRtcTransport::IceCandidateType type);
		static FBS::WebRtcTransport::IceCandidateTcpType TcpCandidateTypeToFbs(TcpCandidateType type);
		static TcpCandidateType TcpCandidateTypeFromFbs(FBS::WebRtcTransport::IceCandidateTcpType type);

	public:
		IceCandidate(const RTC::UdpSocket* udpSocket, uint32_t priority);
		IceCandidate(
			const RTC::UdpSocket* udpSocket, uint32_t priority, const std::string& announcedAddress);
		IceCandidate(const RTC::TcpServer* tcpServer, uint32_t priority);
		IceCandidate(
			const RTC::TcpServer* tcpServer, uint32_t priority, const std::string& announcedAddress);

	public:
		flatbuffers::Offset<FBS::WebRtcTransport::IceCandidate>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		const std::string& GetFoundation() const { return this->foundation; }
		uint32_t GetPriority() const { return this->priority; }
		const std::string& GetAddress() const { return this->address; }
		RTC::TransportTuple::Protocol GetProtocol() const { return this->protocol; }
		uint16_t GetPort() const { return this->port; }

	private:
		// All candidates of one protocol share the foundation.
		std::string foundation;
		uint32_t priority { 0u };
		std::string address;
		RTC::TransportTuple::Protocol protocol;
		uint16_t port { 0u };
		CandidateType type { CandidateType::HOST };
		TcpCandidateType tcpType { TcpCandidateType::PASSIVE };
	};
} // namespace RTC::ICE
