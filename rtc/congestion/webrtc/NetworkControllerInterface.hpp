#pragma once

#include <memory>

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/NetworkTypes.hpp"

namespace webrtc
{
	// What a network controller is created with.
	struct NetworkControllerConfig
	{
		// Its starting rate must be present.
		TargetRateConstraints constraints;
		StreamsConfig stream_based_config;
		// Where the controller reads its field trials; may be null.
		const WebRtcKeyValueConfig* key_value_config { nullptr };
	};

	// A send-side network controller: every event returns what the pacer, the
	// prober and the target-rate observer must do next.
	class NetworkControllerInterface
	{
	public:
		virtual ~NetworkControllerInterface() = default;

	public:
		virtual NetworkControlUpdate OnNetworkAvailability(NetworkAvailability msg) = 0;
		virtual NetworkControlUpdate OnNetworkRouteChange(NetworkRouteChange msg) = 0;
		virtual NetworkControlUpdate OnProcessInterval(ProcessInterval msg) = 0;
		virtual NetworkControlUpdate OnRemoteBitrateReport(RemoteBitrateReport msg) = 0;
		virtual NetworkControlUpdate OnRoundTripTimeUpdate(RoundTripTimeUpdate msg) = 0;
		virtual NetworkControlUpdate OnSentPacket(SentPacket msg) = 0;
		virtual NetworkControlUpdate OnStreamsConfig(StreamsConfig msg) = 0;
		virtual NetworkControlUpdate OnTargetRateConstraints(TargetRateConstraints msg) = 0;
		virtual NetworkControlUpdate OnTransportLossReport(TransportLossReport msg) = 0;
		virtual NetworkControlUpdate OnTransportPacketsFeedback(TransportPacketsFeedback msg) = 0;
		virtual NetworkControlUpdate OnNetworkStateEstimate(NetworkStateEstimate msg) = 0;
	};

	class NetworkControllerFactoryInterface
	{
	public:
		virtual ~NetworkControllerFactoryInterface() = default;

	public:
		virtual std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig config) = 0;
		// How often the controller wants OnProcessInterval.
		virtual TimeDelta GetProcessInterval() const = 0;
	};
} // namespace webrtc
