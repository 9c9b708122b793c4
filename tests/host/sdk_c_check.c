/* The host interface headers must stay plain C: this file only has to compile as C99. */
#include "host_api.h"

int vl_sdk_c_check(void) {
  PF_ParamDef def = {0};
  PF_InData in = {0};
  PF_EventExtra event = {0};
  def.param_type = PF_Param_POPUP;
  in.appl_id = HOST_FOURCC('P', 'r', 'M', 'r');
  return (int)sizeof def + (int)sizeof in + (int)sizeof event + (int)(in.appl_id != 0);
}
