import { Shell } from "./frame/Shell";
import { MODULES } from "./modules";
import { mount } from "./mount";
import { PlatformProvider } from "./platform/context";
import { createRealPlatform } from "./platform/real";

mount(
  <PlatformProvider platform={createRealPlatform()}>
    <Shell modules={MODULES} />
  </PlatformProvider>,
);
