/*
 * Declares the factory for GoogCC controllers and the two config structs that pass through it.
 * GoogCcFactoryConfig is consumed once by the factory's constructor. GoogCcConfig is filled anew
 * by Create for each controller. The factory owns the estimator factory but only points to the
 * predictor factory, which may be null.
 */
#pragma once

#include <memory>
#include <utility>

#include "rtc/congestion/webrtc/NetworkControllerInterface.hpp"
#include "rtc/congestion/webrtc/NetworkStateEstimator.hpp"

namespace webrtc
{
	// The second constructor moves from this struct, so its estimator factory is empty afterwards.
	struct GoogCcFactoryConfig
	{
		std::unique_ptr<NetworkStateEstimatorFactory> network_state_estimator_factory;
		// Null by default, in which case Create adds no predictor.
		NetworkStatePredictorFactoryInterface* network_state_predictor_factory { nullptr };
		bool feedback_only { false };
	};

	// What one GoogCC controller is built with.
	struct GoogCcConfig
	{
		std::unique_ptr<NetworkStateEstimator> network_state_estimator;
		std::unique_ptr<NetworkStatePredictor> network_state_predictor;
		bool feedback_only { false };
	};

	// Builds the GoogCC network controller, the only controller of this system.
	class GoogCcNetworkControllerFactory : public NetworkControllerFactoryInterface
	{
	public:
		// 25 ms, the value that GetProcessInterval reports.
		static constexpr TimeDelta ProcessInterval { TimeDelta::Millis(25) };

	public:
		// Leaves the estimator factory empty and feedback_only_ false, so controllers built this
		// way get no state estimator.
		explicit GoogCcNetworkControllerFactory(
			NetworkStatePredictorFactoryInterface* network_state_predictor_factory)
				: network_state_predictor_factory_(network_state_predictor_factory)
		{
		}
		explicit GoogCcNetworkControllerFactory(GoogCcFactoryConfig config)
				: network_state_estimator_factory_(std::move(config.network_state_estimator_factory)),
					network_state_predictor_factory_(config.network_state_predictor_factory),
					feedback_only_(config.feedback_only)
		{
		}

	public:
		// NetworkControllerFactoryInterface.
		std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig config) override;
		TimeDelta GetProcessInterval() const override { return ProcessInterval; }

	private:
		std::unique_ptr<NetworkStateEstimatorFactory> network_state_estimator_factory_;
		// Not owned, yet Create calls through it, so it must outlive every Create call while it is
		// set.
		NetworkStatePredictorFactoryInterface* network_state_predictor_factory_ { nullptr };
		bool feedback_only_ { false };
	};
} // namespace webrtc
