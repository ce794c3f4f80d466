// Describes one local host candidate, taken from either a UDP socket or a TCP server, and
// serializes it into a FlatBuffers IceCandidate. The address is the socket's local IP unless an
// announced address is given. The foundation is fixed per protocol, and the type and TCP type
// never change from HOST and PASSIVE.
#define QV_CLASS "RTC::ICE::IceCandidate"

#include "rtc/transports/IceCandidate.hpp"

#include "rtc/transports/TcpServer.hpp"
#include "rtc/transports/UdpSocket.hpp"

namespace RTC::ICE
{
	/* Static. */

	FBS::WebRtcTransport::IceCandidateType IceCandidate::CandidateTypeToFbs(CandidateType /*type*/)
	{
		// Ignores its argument and always yields HOST, which is the only CandidateType value.
		return FBS::WebRtcTransport::IceCandidateType::HOST;
	}

	IceCandidate::CandidateType
	IceCandidate::CandidateTypeFromFbs(FBS::WebRtcTransport::IceCandidateType /*type*/)
	{
		// Every incoming value maps to HOST, whatever the FlatBuffers enum holds.
		return CandidateType::HOST;
	}

	FBS::WebRtcTransport::IceCandidateTcpType
	IceCandidate::TcpCandidateTypeToFbs(TcpCandidateType /*type*/)
	{
		// Ignores its argument, since PASSIVE is the only TcpCandidateType value.
		return FBS::WebRtcTransport::IceCandidateTcpType::PASSIVE;
	}

	IceCandidate::TcpCandidateType
	IceCandidate::TcpCandidateTypeFromFbs(FBS::WebRtcTransport::IceCandidateTcpType /*type*/)
	{
		// Every incoming value maps to PASSIVE.
		return TcpCandidateType::PASSIVE;
	}

	/* Instance methods. */

	IceCandidate::IceCandidate(const RTC::UdpSocket* udpSocket, uint32_t candidatePriority)
			: IceCandidate(udpSocket, candidatePriority, udpSocket->GetLocalIp())
	{
	}

	// The port always comes from the socket, even when the announced address differs from the
	// address the socket is bound to.
	IceCandidate::IceCandidate(
		const RTC::UdpSocket* udpSocket, uint32_t candidatePriority,
		const std::string& announcedAddress)
			: foundation("udpcandidate"), priority(candidatePriority), address(announcedAddress),
				protocol(RTC::TransportTuple::Protocol::UDP), port(udpSocket->GetLocalPort())
	{
	}

	IceCandidate::IceCandidate(const RTC::TcpServer* tcpServer, uint32_t candidatePriority)
			: IceCandidate(tcpServer, candidatePriority, tcpServer->GetLocalIp())
	{
	}

	// Same as the UDP form, with the "tcpcandidate" foundation and the server's listening port.
	IceCandidate::IceCandidate(
		const RTC::TcpServer* tcpServer, uint32_t candidatePriority,
		const std::string& announcedAddress)
			: foundation("tcpcandidate"), priority(candidatePriority), address(announcedAddress),
				protocol(RTC::TransportTuple::Protocol::TCP), port(tcpServer->GetLocalPort())
	{
	}

	flatbuffers::Offset<FBS::WebRtcTransport::IceCandidate>
	IceCandidate::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		// The TCP type means something, and is reported, only for TCP.
		flatbuffers::Optional<FBS::WebRtcTransport::IceCandidateTcpType> fbsTcpType {
			flatbuffers::nullopt
		};

		if (this->protocol == RTC::TransportTuple::Protocol::TCP)
		{
			fbsTcpType = TcpCandidateTypeToFbs(this->tcpType);
		}

		// The Direct builder copies the foundation and address strings into the buffer, so the
		// c_str() pointers only have to last for this call.
		return FBS::WebRtcTransport::CreateIceCandidateDirect(
			builder, this->foundation.c_str(), this->priority, this->address.c_str(),
			RTC::TransportTuple::ProtocolToFbs(this->protocol), this->port,
			CandidateTypeToFbs(this->type), fbsTcpType);
	}
} // namespace RTC::ICE
