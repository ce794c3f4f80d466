/*
 * Builds one GoogCC controller. It fills a GoogCcConfig from the factory's settings and adds an
 * estimator and a predictor only when their factories exist.
 */
#include "rtc/congestion/webrtc/GoogCcNetworkControllerFactory.hpp"

#include "rtc/congestion/webrtc/GoogCcNetworkController.hpp"

namespace webrtc
{
	std::unique_ptr<NetworkControllerInterface>
	GoogCcNetworkControllerFactory::Create(NetworkControllerConfig config)
	{
		GoogCcConfig goog_cc_config;

		goog_cc_config.feedback_only = this->feedback_only_;

		// The estimator factory receives each call's key-value config, so every estimator follows
		// the config of its own controller.
		if (this->network_state_estimator_factory_)
		{
			goog_cc_config.network_state_estimator =
				this->network_state_estimator_factory_->Create(config.key_value_config);
		}

		if (this->network_state_predictor_factory_)
		{
			goog_cc_config.network_state_predictor =
				this->network_state_predictor_factory_->CreateNetworkStatePredictor();
		}

		// GoogCcConfig must be moved because it holds unique_ptrs.
		return std::make_unique<GoogCcNetworkController>(config, std::move(goog_cc_config));
	}
} // namespace webrtc
