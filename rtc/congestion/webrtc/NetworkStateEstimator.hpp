#pragma once

#include <memory>
#include <optional>

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"
#include "rtc/congestion/webrtc/NetworkTypes.hpp"

namespace webrtc
{
	// Hooks for an estimator of the network state and a predictor of it. No
	// implementation exists in this system; the controller calls them only when
	// its factory was given one.
	class NetworkStateEstimator
	{
	public:
		virtual ~NetworkStateEstimator() = default;

	public:
		virtual std::optional<NetworkStateEstimate> GetCurrentEstimate() = 0;
		virtual void OnTransportPacketsFeedback(const TransportPacketsFeedback& feedback) = 0;
		virtual void OnRouteChange(const NetworkRouteChange& change) = 0;
	};

	class NetworkStateEstimatorFactory
	{
	public:
		virtual ~NetworkStateEstimatorFactory() = default;

	public:
		virtual std::unique_ptr<NetworkStateEstimator>
		Create(const WebRtcKeyValueConfig* key_value_config) = 0;
	};

	class NetworkStatePredictor
	{
	public:
		virtual ~NetworkStatePredictor() = default;
	};

	class NetworkStatePredictorFactoryInterface
	{
	public:
		virtual ~NetworkStatePredictorFactoryInterface() = default;

	public:
		virtual std::unique_ptr<NetworkStatePredictor> CreateNetworkStatePredictor() = 0;
	};
} // namespace webrtc
