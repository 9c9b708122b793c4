/*
 * Passes the effect's names and codes to the host's registration callback, and answers global
 * setup with the version and capability flags.
 */
#include "effect_entry.h"

#include "effect_identity.h"

PF_Err register_effect(PF_PluginDataPtr host_data, PF_PluginDataCallback callback) {
  if (!callback) return kRegistrationWithoutCallback;
  return callback(host_data, kEffectName, kEffectMatchName, kEffectCategory, kEffectEntryPoint, kEffectKind,
                  kEffectApiVersionMajor, kEffectApiVersionMinor, kEffectReservedInfo, kMakerUrl);
}

PF_Err global_setup(PF_InData* in_data, PF_OutData* out_data) {
  if (!out_data) return PF_Err_NONE;
  out_data->my_version = kEffectVersion;
  out_data->out_flags = kGlobalOutFlags;
  // Without in_data the host cannot be identified, so it gets the full set of flags, GPU rendering
  // included.
  out_data->out_flags2 = in_data && in_data->appl_id == kApplIdPrMr ? kGlobalOutFlags2PrMr : kGlobalOutFlags2;
  // No global data is kept, and num_params belongs to parameter setup.
  return PF_Err_NONE;
}
