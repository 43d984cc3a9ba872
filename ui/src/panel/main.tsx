import { PanelApp } from "../modules/capture/panel/PanelApp";
import { mount } from "../mount";
import { PlatformProvider } from "../platform/context";
import { createRealPlatform } from "../platform/real";

mount(
  <PlatformProvider platform={createRealPlatform()}>
    <PanelApp />
  </PlatformProvider>,
);
